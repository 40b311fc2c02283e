// Signing through osslsigncode. The program is started without a shell, with an argument
// vector (ChildProcess), its input from /dev/null and its output read through a pipe; the key's
// password reaches it only as the path of the user's own file (-readpass), so it is on no
// command line, in no environment and in no message. The signed file is written into a private
// folder beside the output and renamed into place once verified and checked; the folder holds
// nothing secret (the signed installer and the public certificates for the verification).
//
// The digest is SHA-1: the loaders of Windows Mobile devices verify SHA-1 Authenticode
// signatures, and a signature whose digest a device cannot compute counts there as none.
#include "tools/signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/pkcs12.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tools/commands.h"
#include "tools/rules/authenticode.h"
#include "tools/support/files.h"
#include "tools/support/process.h"
#include "tools/temporary_output.h"

namespace pocketsfx {

namespace {

const char kSignerName[] = "osslsigncode";
const char kSignDigest[] = "sha1";
// The certificates the system trusts, added to the verification's trust list so that a chain
// that ends in one of them verifies; the signature's own certificates are on that list too.
const char kSystemCertificates[] = "/etc/ssl/certs/ca-certificates.crt";
// Lines of osslsigncode's output quoted when it fails.
const size_t kQuotedLines = 4;

bool IsPkcs12(const std::string& path) {
  BIO* bio = BIO_new_file(path.c_str(), "rb");
  if (bio == nullptr) return false;
  PKCS12* p12 = d2i_PKCS12_bio(bio, nullptr);
  BIO_free(bio);
  if (p12 == nullptr) return false;
  PKCS12_free(p12);
  return true;
}

// Runs `argv` (argv[0] the program's path) and collects its standard output and error. Returns
// its exit status, or -1 when it could not be started or ended by a signal.
int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  Pipe pipe;
  if (!pipe.ok()) return -1;
  ChildSetup setup;
  setup.descriptors = {{STDOUT_FILENO, pipe.write}, {STDERR_FILENO, pipe.write}};
  ChildProcess child;
  bool started = child.Start(argv, setup);
  pipe.CloseWrite();
  if (!started) return -1;
  SetChildToEnd(child.pid());
  char buffer[4096];
  for (;;) {
    ssize_t n = read(pipe.read, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output->append(buffer, (size_t)n);
  }
  pipe.CloseRead();
  int status = 0;
  bool exited = child.WaitForExit(&status);
  SetChildToEnd(0);
  return exited ? status : -1;
}

// The last few lines of osslsigncode's output that say something (OpenSSL's error-stack lines
// left out), joined by "; ".
std::string Gist(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    size_t text = line.find_first_not_of(" \t");
    if (text == std::string::npos) continue;
    line = line.substr(text);
    if (line.find(":error:") != std::string::npos) continue;  // 4080...:error:1E08010C:...
    lines.push_back(line);
  }
  std::string out;
  size_t from = lines.size() > kQuotedLines ? lines.size() - kQuotedLines : 0;
  for (size_t i = from; i < lines.size(); ++i) out += (out.empty() ? "" : "; ") + lines[i];
  return out.empty() ? "no message" : out;
}

bool WriteText(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
  return close(fd) == 0 && ok;
}

SignResult Failed(const std::string& error) {
  SignResult r;
  r.error = error;
  return r;
}

}  // namespace

void CheckSignOptions(const SignOptions& options, const char* certOption, const char* keyOption,
                      const char* passOption) {
  if (options.cert.empty()) throw UsageError{std::string(certOption) + " CERT is required"};
  if (access(options.cert.c_str(), R_OK) != 0) {
    throw UsageError{std::string(certOption) + " " + options.cert + ": " + strerror(errno)};
  }
  if (IsPkcs12(options.cert)) {
    if (!options.key.empty()) {
      throw UsageError{std::string(keyOption) + " is not used with a PKCS#12 file (" +
                       options.cert + " holds the key)"};
    }
  } else if (options.key.empty()) {
    throw UsageError{std::string(keyOption) + " KEY is required with a PEM certificate (" +
                     options.cert + " is no PKCS#12 file)"};
  } else if (access(options.key.c_str(), R_OK) != 0) {
    throw UsageError{std::string(keyOption) + " " + options.key + ": " + strerror(errno)};
  }
  if (!options.passFile.empty() && access(options.passFile.c_str(), R_OK) != 0) {
    throw UsageError{std::string(passOption) + " " + options.passFile + ": " + strerror(errno)};
  }
}

std::string FindSigner() {
  std::string path = FindProgram(kSignerName);
  if (path.empty()) {
    fprintf(stderr,
            "error: osslsigncode is not on PATH; it signs the installer (on Debian: apt-get "
            "install osslsigncode); nothing was signed\n");
  }
  return path;
}

SignResult SignInstaller(const std::string& signer, const std::string& input,
                         const std::string& output, const SignOptions& options,
                         const CheckOptions& checkOptions) {
  namespace fs = std::filesystem;
  std::error_code error;
  struct stat inputStat;
  if (stat(input.c_str(), &inputStat) != 0) {
    return Failed("cannot read " + input + ": " + strerror(errno));
  }
  fs::path outputPath = fs::weakly_canonical(fs::absolute(output), error);
  if (error) return Failed(output + ": " + error.message());
  if (fs::is_directory(outputPath, error)) return Failed(output + " is a folder");

  RemoveTemporariesOnSignals();
  Temporary folder, signedFile, certificates;
  if (!folder.MakeFolder(outputPath.string())) {
    return Failed("cannot write beside " + output + ": " + strerror(errno));
  }
  if (!signedFile.Adopt(folder.path() + "/signed.exe") ||
      !certificates.Adopt(folder.path() + "/certificates.pem")) {
    return Failed("cannot write beside " + output + ": " + strerror(errno));
  }

  std::vector<std::string> sign = {signer, "sign"};
  if (options.key.empty()) {
    sign.insert(sign.end(), {"-pkcs12", options.cert});
  } else {
    sign.insert(sign.end(), {"-certs", options.cert, "-key", options.key});
  }
  if (!options.passFile.empty()) sign.insert(sign.end(), {"-readpass", options.passFile});
  sign.insert(sign.end(), {"-h", kSignDigest, "-in", input, "-out", signedFile.path()});
  std::string said;
  int status = RunProgram(sign, &said);
  if (status != 0) {
    std::string hint = said.find("assword") != std::string::npos ||
                               said.find("decode private key") != std::string::npos
                           ? " (a wrong password, or an encrypted key without --pass-file)"
                           : "";
    return Failed("osslsigncode could not sign " + input + hint + ": " + Gist(said));
  }

  // The trust list of the verification: the signature's own certificates and the system's.
  FileBytes signedBytes;
  CertificateTable table;
  if (!signedBytes.Open(signedFile.path()) || !ReadCertificateTable(signedBytes, &table) ||
      !table.present) {
    return Failed("osslsigncode wrote no signature into " + input);
  }
  Authenticode signature = ReadAuthenticode(signedBytes, table);
  std::string trusted;
  for (const std::string& pem : signature.certificatesPem) trusted += pem;
  std::string system;
  if (ReadWholeFile(kSystemCertificates, &system)) trusted += system;
  if (!WriteText(certificates.path(), trusted)) {
    return Failed("cannot write beside " + output + ": " + strerror(errno));
  }
  said.clear();
  status = RunProgram({signer, "verify", "-ignore-cdp", "-CAfile", certificates.path(), "-in",
                       signedFile.path()},
                      &said);
  if (status != 0) {
    return Failed("osslsigncode verify does not accept the signed installer (" + Gist(said) +
                  "); a certificate from a CA that this system does not know verifies when "
                  "the CA's certificates follow yours in the certificate file");
  }

  SignResult result;
  result.report = CheckPackageFile(signedFile.path(), checkOptions);
  result.checked = true;
  if (CountErrors(result.report.findings) > 0) {
    result.error = "the signed installer breaks the rules above; nothing was written";
    return result;
  }
  if (result.report.summary.signature.match != SignatureSummary::kMatches) {
    result.error = "the signed installer's signature does not match it (" +
                   result.report.summary.signature.matchNote + "); nothing was written";
    return result;
  }
  if (chmod(signedFile.path().c_str(), inputStat.st_mode & 0777) != 0 ||
      rename(signedFile.path().c_str(), outputPath.c_str()) != 0) {
    result.error = "cannot write " + output + ": " + strerror(errno);
    return result;
  }
  signedFile.Forget();
  result.status = 0;
  return result;
}

}  // namespace pocketsfx
