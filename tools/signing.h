// Authenticode signing of a finished installer through osslsigncode (Debian's), shared by
// `pocketsfx sign` and `pack --sign-*`.
#ifndef POCKETSFX_TOOLS_SIGNING_H
#define POCKETSFX_TOOLS_SIGNING_H

#include <string>

#include "tools/rules/check.h"

namespace pocketsfx {

struct SignOptions {
  std::string cert;      // PEM certificate(s), or a PKCS#12 file holding the key too
  std::string key;       // PEM private key; empty for a PKCS#12 file
  std::string passFile;  // the file that holds the key's password; empty for none
};

// Exit status when osslsigncode is missing, as for the other external programs.
const int kMissingProgramStatus = 3;

// Checks the options against the files: each must be readable; a PKCS#12 file takes no key, a
// PEM certificate needs one. Throws UsageError naming the option as the command calls it.
void CheckSignOptions(const SignOptions& options, const char* certOption, const char* keyOption,
                      const char* passOption);

// The path of osslsigncode on PATH; "" (after printing an error) when it is missing.
std::string FindSigner();

struct SignResult {
  int status = 1;        // 0: `output` is the signed installer
  std::string error;     // when status is not 0: what failed
  bool checked = false;  // `report` holds the check of the signed installer
  CheckReport report;
};

// Signs the installer `input` into a private folder beside `output` with `signer`, then writes
// `output` (by a rename, so `output` may be `input`) only when osslsigncode verify accepts the
// signed file and its check finds no error and a signature that matches. Nothing is left behind
// otherwise, also on SIGINT, SIGTERM and SIGHUP. The password is handed over as the path of its
// file, never as text.
SignResult SignInstaller(const std::string& signer, const std::string& input,
                         const std::string& output, const SignOptions& options,
                         const CheckOptions& checkOptions);

}  // namespace pocketsfx

#endif
