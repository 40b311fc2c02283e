// sign: signs a finished installer with Authenticode, through osslsigncode.
//
//   pocketsfx sign --cert CERT [--key KEY] [--pass-file F] [-o OUT] INSTALLER
//
// CERT is a PEM certificate (with --key, the PEM private key) or a PKCS#12 file that holds both.
// The key's password, when it has one, is read by osslsigncode from the file F. OUT (default:
// INSTALLER itself, replaced) is written only when osslsigncode verify accepts the signed file
// and `pocketsfx check` finds no error in it; otherwise nothing is written and INSTALLER stays
// as it was. Exit status 0; 1 when signing, verifying or the check fails or a file cannot be
// read or written (the last line on standard error says which); 2 for a usage error; 3 when
// osslsigncode is missing.
#include <cstdio>

#include "tools/commands.h"
#include "tools/signing.h"

namespace pocketsfx {

int CmdSign(const Args& args) {
  SignOptions options;
  std::string output;
  bool certGiven = false, keyGiven = false, passGiven = false, outputGiven = false;
  Args rest = ParseOptions(args, [&](const std::string& a, size_t* i) {
    if (a == "--cert") {
      GivenOnce(a, &certGiven);
      options.cert = OptionValue(args, i, "a certificate file");
    } else if (a == "--key") {
      GivenOnce(a, &keyGiven);
      options.key = OptionValue(args, i, "a key file");
    } else if (a == "--pass-file") {
      GivenOnce(a, &passGiven);
      options.passFile = OptionValue(args, i, "a file that holds the password");
    } else if (a == "-o" || a == "--output") {
      GivenOnce("-o", &outputGiven);
      output = OptionValue(args, i, "a file name");
    } else {
      return false;
    }
    return true;
  });
  if (rest.size() != 1) throw UsageError{"expected one INSTALLER"};
  CheckSignOptions(options, "--cert", "--key", "--pass-file");
  const std::string& input = rest[0];
  if (output.empty()) output = input;

  std::string signer = FindSigner();
  if (signer.empty()) return kMissingProgramStatus;
  SignResult result = SignInstaller(signer, input, output, options, CheckOptions());
  if (result.checked) {
    for (const Finding& f : result.report.findings) {
      fprintf(stderr, "%s\n", FormatFinding(f).c_str());
    }
  }
  if (result.status != 0) {
    fprintf(stderr, "error: %s\n", result.error.c_str());
    return result.status;
  }
  const SignatureSummary& s = result.report.summary.signature;
  printf("%s: signed by %s (Authenticode %s, %llu bytes of signature)\n", output.c_str(),
         s.signer.c_str(), s.digest.c_str(), (unsigned long long)s.tableBytes);
  return 0;
}

}  // namespace pocketsfx
