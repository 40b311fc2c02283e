// `pocketsfx sign` and `pack --sign-*`, run as an author runs them, with throw-away certificates
// that each test makes with openssl in its own folder: the signed installer verifies with
// osslsigncode, checks (the signer named), dry-runs, and a change after signing is reported;
// every failure leaves no file behind. Then check on certificate tables in odd places, made by
// hand from a signed installer. The installers carry the device stub, which pack puts in front of
// a package by default.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/packages.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

const char kSubject[] = "/CN=Tern Test Publisher/O=pocketsfx tests";
const char kSigner[] = "CN = Tern Test Publisher, O = pocketsfx tests";

// Where a PE32 image's certificate table entry (data directory 4: offset, then size) lies.
size_t CertificateDirectory(const Bytes& image) { return GetLe32(&image[60]) + 24 + 96 + 4 * 8; }

class SignTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FileExists(ToolPath())) << ToolPath();
    ASSERT_TRUE(HaveProgram("osslsigncode"));
    ASSERT_TRUE(HaveProgram("openssl"));
    // The device stub the tool ships: check knows it, also once signing has changed its headers.
    stub_ = DeviceStub();
    ASSERT_FALSE(stub_.empty()) << "no device stub (prebuilt/)";
    std::string app = dir_.Join("Tern");
    ASSERT_EQ(Sh("mkdir -p " + ShellQuote(app + "/data")), 0);
    ASSERT_TRUE(WriteFile(app + "/Tern.exe", ReadFileOrDie(stub_)));
    ASSERT_TRUE(WriteFile(app + "/data/tiles.bin", PseudoRandom(40000, 5, true)));
    installer_ = dir_.Join("TernSetup.exe");
    CommandResult r = Tool("pack -o " + ShellQuote(installer_) + " " + ShellQuote(app));
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes packed = ReadFileOrDie(installer_), stub = ReadFileOrDie(stub_);
    ASSERT_TRUE(packed.size() > stub.size() && std::equal(stub.begin(), stub.end(), packed.begin()));
    // A self-signed certificate with an unencrypted key.
    ASSERT_EQ(Sh("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '" +
                 std::string(kSubject) + "' -keyout key.pem -out cert.pem"),
              0);
  }

  int Sh(const std::string& command) {
    return testsupport::Run("cd " + ShellQuote(dir_.Path()) + " && " + command + " >/dev/null 2>&1");
  }
  CommandResult Tool(const std::string& args, const std::string& env = "") {
    return RunCapturing("cd " + ShellQuote(dir_.Path()) + " && " + env + " " +
                            ShellQuote(ToolPath()) + " " + args,
                        dir_.Path());
  }
  // The files of the test's folder whose names hold "pocketsfx-" (temporary files and folders).
  std::vector<std::string> Leftovers() {
    std::vector<std::string> found;
    for (const std::string& name : FolderEntries(dir_.Path())) {
      if (name.find("pocketsfx-") != std::string::npos) found.push_back(name);
    }
    return found;
  }
  // A copy of `file` with `change` applied to its bytes.
  template <typename F>
  std::string Changed(const std::string& file, const std::string& name, F change) {
    Bytes b = ReadFileOrDie(file);
    change(b);
    std::string out = dir_.Join(name);
    EXPECT_TRUE(WriteFile(out, b));
    return out;
  }

  TempDir dir_;
  std::string stub_;
  std::string installer_;
};

// The round trip: sign, osslsigncode verify, check naming the signer, a dry run that installs;
// then a copy changed after signing, which check reports.
TEST_F(SignTest, ASignedInstallerVerifiesChecksAndInstalls) {
  std::string out = dir_.Join("Signed.exe");
  // The certificate table starts where the unsigned installer ends, rounded up to 8 bytes.
  const int64_t table = (FileSize(installer_) + 7) / 8 * 8;
  CommandResult r = Tool("sign --cert cert.pem --key key.pem -o Signed.exe TernSetup.exe");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Signed.exe: signed by " + std::string(kSigner) + " (Authenticode SHA-1, " +
                       std::to_string(FileSize(out) - table) + " bytes of signature)\n");
  EXPECT_EQ(r.err, "");
  std::string verify;
  EXPECT_EQ(testsupport::Run("osslsigncode verify -ignore-cdp -CAfile " +
                                 ShellQuote(dir_.Join("cert.pem")) + " -in " + ShellQuote(out) +
                                 " 2>&1",
                             &verify),
            0)
      << verify;
  EXPECT_NE(verify.find("Signature verification: ok"), std::string::npos) << verify;

  CommandResult check = Tool("check Signed.exe");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("\nsignature: Authenticode SHA-1, signed by " + std::string(kSigner) +
                           "; matches the file; certificate table bytes " +
                           std::to_string(table) + " to " + std::to_string(FileSize(out)) + "\n"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("\n0 errors, 0 warnings\n"), std::string::npos) << check.out;
  // Signing changed two fields of the stub's headers (the certificate table's entry and the
  // checksum); the program is still the stub pocketsfx ships. A byte of the stub's code changed
  // after signing makes it another program.
  EXPECT_NE(check.out.find("\nprogram: the pocketsfx stub 1.0.0 for Windows CE (ARM)\n"),
            std::string::npos)
      << check.out;
  std::string otherProgram = Changed(out, "OtherProgram.exe", [&](Bytes& b) {
    b[(size_t)FileSize(stub_) - 1] ^= 0x5A;  // the last byte of the last section's raw data
  });
  CommandResult other = Tool("check OtherProgram.exe");
  EXPECT_NE(other.out.find("\nprogram: an unknown program ("), std::string::npos) << other.out;
  EXPECT_NE(other.out.find("\nwarning [unknown-stub] installer: "), std::string::npos)
      << other.out;

  // The same facts in check's JSON report.
  CommandResult json = Tool("check --json Signed.exe");
  EXPECT_EQ(json.status, 0);
  nlohmann::json signature = nlohmann::json::parse(json.out)["summary"]["signature"];
  EXPECT_EQ(signature, nlohmann::json({{"present", true},
                                       {"table_offset", table},
                                       {"table_bytes", FileSize(out) - table},
                                       {"signer", kSigner},
                                       {"digest", "SHA-1"},
                                       {"matches", true},
                                       {"note", nullptr}}));

  CommandResult dry = Tool("dry-run Signed.exe");
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  EXPECT_EQ(Lines(dry.out).back(), "exit code 1");

  // One byte of the package changed after signing: the time of the first entry's local header
  // (the device reads the package as before), then a byte of a file's data.
  struct Case {
    const char* what;
    size_t at;  // from the archive's start
    int errors;
  } cases[] = {{"the time of setup.ini", 10, 0}, {"a byte of data", 20000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string tampered = Changed(out, "Tampered.exe", [&](Bytes& b) {
      b[(size_t)FileSize(stub_) + c.at] ^= 0x01;
    });
    CommandResult t = Tool("check Tampered.exe");
    EXPECT_EQ(t.status, c.errors > 0 ? 1 : 0) << t.out;
    EXPECT_NE(t.out.find("; does NOT match the file (the file's SHA-1 digest is not the signed "
                         "one: the file changed after signing)"),
              std::string::npos)
        << t.out;
    EXPECT_NE(t.out.find("\nwarning [signature] installer: the Authenticode signature no longer "
                         "matches the file"),
              std::string::npos)
        << t.out;
    EXPECT_NE(t.out.find("\n" + std::to_string(c.errors) + (c.errors == 1 ? " error" : " errors") +
                         ", 1 warning\n"),
              std::string::npos)
        << t.out;
    nlohmann::json report = nlohmann::json::parse(Tool("check --json Tampered.exe").out);
    EXPECT_EQ(report["summary"]["signature"]["matches"], false);
    EXPECT_EQ(report["warnings"], 1);
  }
}

// The key's password only from a file: a PKCS#12 file, and an encrypted PEM key.
// A stub whose linker wrote no checksum (the field 0, as Microsoft's link leaves it without
// /RELEASE) is known once signed too, where signing put a checksum in. The stub here is another
// build of the stub (one byte of its code differs from the shipped one), given with --stub.
TEST_F(SignTest, ASignedStubWithoutAChecksumIsKnown) {
  Bytes stub = ReadFileOrDie(stub_);
  const size_t checkSum = GetLe32(&stub[60]) + 24 + 64;
  ASSERT_NE(GetLe32(&stub[checkSum]), 0u);
  std::fill(stub.begin() + (long)checkSum, stub.begin() + (long)checkSum + 4, 0);
  stub.back() ^= 0x5A;  // the last byte of the last section's raw data
  ASSERT_TRUE(WriteFile(dir_.Join("NoSum.exe"), stub));
  CommandResult pack = Tool("pack --stub NoSum.exe -o NoSumSetup.exe Tern");
  ASSERT_EQ(pack.status, 0) << pack.err;
  CommandResult sign = Tool("sign --cert cert.pem --key key.pem -o NoSumSigned.exe NoSumSetup.exe");
  ASSERT_EQ(sign.status, 0) << sign.err;
  ASSERT_NE(GetLe32(&ReadFileOrDie(dir_.Join("NoSumSigned.exe"))[checkSum]), 0u);
  for (const char* file : {"NoSumSetup.exe", "NoSumSigned.exe"}) {
    CommandResult check = Tool(std::string("check --stub NoSum.exe ") + file);
    EXPECT_EQ(check.status, 0) << file << "\n" << check.out;
    EXPECT_NE(check.out.find("\nprogram: the stub given with --stub (NoSum.exe)\n"),
              std::string::npos)
        << file << "\n" << check.out;
    EXPECT_EQ(check.out.find("unknown-stub"), std::string::npos) << file << "\n" << check.out;
  }
}

TEST_F(SignTest, PasswordsComeFromAFile) {
  ASSERT_TRUE(WriteFile(dir_.Join("pass.txt"), std::string("tern-secret\n")));
  ASSERT_EQ(Sh("openssl pkcs12 -export -inkey key.pem -in cert.pem -passout pass:tern-secret "
               "-out cert.p12"),
            0);
  ASSERT_EQ(Sh("openssl pkey -in key.pem -aes-256-cbc -passout pass:tern-secret -out enc.pem"), 0);
  struct Case {
    const char* what;
    std::string options;
  } cases[] = {
      {"PKCS#12", "--cert cert.p12 --pass-file pass.txt"},
      {"encrypted PEM key", "--cert cert.pem --key enc.pem --pass-file pass.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandResult r = Tool("sign " + c.options + " -o Signed.exe TernSetup.exe");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("tern-secret"), std::string::npos);
    CommandResult check = Tool("check Signed.exe");
    EXPECT_NE(check.out.find("signed by " + std::string(kSigner) + "; matches the file"),
              std::string::npos)
        << check.out;
    Sh("rm Signed.exe");
  }
}

// Every failure: a clear last line, the status, and no file written or left behind; an installer
// signed in place stays as it was.
TEST_F(SignTest, AFailedSignLeavesNoFile) {
  ASSERT_TRUE(WriteFile(dir_.Join("wrong.txt"), std::string("not-the-password\n")));
  ASSERT_EQ(Sh("openssl pkcs12 -export -inkey key.pem -in cert.pem -passout pass:right "
               "-out cert.p12"),
            0);
  // A certificate from a CA that nothing here knows, given without the CA's.
  ASSERT_EQ(Sh("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Unknown-CA "
               "-keyout ca.key -out ca.pem && openssl req -newkey rsa:2048 -nodes -subj "
               "/CN=Leaf -keyout leaf.key -out leaf.csr && openssl x509 -req -in leaf.csr -CA "
               "ca.pem -CAkey ca.key -CAcreateserial -days 2 -out leaf.pem"),
            0);
  // A stub signed before the package was appended: the signed result fails the check.
  ASSERT_EQ(Sh("osslsigncode sign -certs cert.pem -key key.pem -in " + ShellQuote(stub_) +
               " -out signed-stub.exe"),
            0);
  Bytes late = ReadFileOrDie(dir_.Join("signed-stub.exe"));
  Bytes whole = ReadFileOrDie(installer_);
  late.insert(late.end(), whole.begin() + FileSize(stub_), whole.end());
  ASSERT_TRUE(WriteFile(dir_.Join("Late.exe"), late));

  struct Case {
    const char* what;
    std::string args;
    std::string env;
    int status;
    std::string lastLine;  // its beginning
  } cases[] = {
      {"a wrong password", "--cert cert.p12 --pass-file wrong.txt TernSetup.exe", "", 1,
       "error: osslsigncode could not sign TernSetup.exe (a wrong password"},
      {"an unknown CA", "--cert leaf.pem --key leaf.key TernSetup.exe", "", 1,
       "error: osslsigncode verify does not accept the signed installer"},
      {"a check error", "--cert cert.pem --key key.pem Late.exe", "", 1,
       "error: the signed installer breaks the rules above; nothing was written"},
      {"no osslsigncode", "--cert cert.pem --key key.pem TernSetup.exe", "PATH=/nonexistent", 3,
       "error: osslsigncode is not on PATH"},
      {"a PKCS#12 file with --key", "--cert cert.p12 --key key.pem TernSetup.exe", "", 2,
       "pocketsfx: sign: --key is not used with a PKCS#12 file"},
      {"a PEM certificate without --key", "--cert cert.pem TernSetup.exe", "", 2,
       "pocketsfx: sign: --key KEY is required with a PEM certificate"},
  };
  Bytes before = ReadFileOrDie(installer_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* output : {"-o Out.exe", ""}) {
      CommandResult r = Tool("sign " + std::string(output) + " " + c.args, c.env);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(r.LastErrorLine().rfind(c.lastLine, 0), 0u) << r.err;
      EXPECT_FALSE(FileExists(dir_.Join("Out.exe")));
      EXPECT_EQ(Leftovers(), std::vector<std::string>());
      EXPECT_EQ(ReadFileOrDie(installer_), before);
    }
  }
  EXPECT_NE(Tool("check Late.exe").out.find("error [signature-place] installer: the certificate "
                                            "table (bytes " +
                                            std::to_string(FileSize(stub_))),
            std::string::npos);
}

// A signal while osslsigncode runs: the child is ended, nothing is left. The osslsigncode here
// is a stand-in that writes its output and waits.
TEST_F(SignTest, AnInterruptedSignLeavesNoFile) {
  std::string bin = dir_.Join("bin");
  ASSERT_EQ(Sh("mkdir bin"), 0);
  ASSERT_TRUE(WriteFile(bin + "/osslsigncode",
                        std::string("#!/bin/sh\nfor a; do out=$a; done\necho started > "
                                    "\"$out\"\necho $$ > ") +
                            dir_.Join("child.pid") + "\nexec sleep 60\n"));
  ASSERT_EQ(Sh("chmod +x bin/osslsigncode"), 0);
  std::string command = "cd " + ShellQuote(dir_.Path()) + " && PATH=" + ShellQuote(bin) +
                        ":/usr/bin:/bin " + ShellQuote(ToolPath()) +
                        " sign --cert cert.pem --key key.pem -o Out.exe TernSetup.exe "
                        ">/dev/null 2>&1 & echo $!";
  std::string pidText;
  ASSERT_EQ(testsupport::Run(command, &pidText), 0);
  pid_t tool = (pid_t)std::stol(pidText);
  for (int i = 0; i < 200 && !FileExists(dir_.Join("child.pid")); ++i) usleep(50000);
  Bytes childBytes;
  ASSERT_TRUE(ReadFile(dir_.Join("child.pid"), &childBytes)) << "the stand-in never started";
  usleep(100000);
  ASSERT_EQ(kill(tool, SIGTERM), 0);
  for (int i = 0; i < 100 && kill(tool, 0) == 0; ++i) usleep(50000);
  pid_t child = (pid_t)std::stol(ToString(childBytes));
  EXPECT_NE(kill(child, 0), 0) << "the stand-in still runs";
  EXPECT_FALSE(FileExists(dir_.Join("Out.exe")));
  EXPECT_EQ(Leftovers(), std::vector<std::string>());
}

TEST_F(SignTest, PackSignsTheInstallerItMakes) {
  CommandResult r = Tool("pack --stub " + ShellQuote(stub_) +
                         " --sign-cert cert.pem --sign-key key.pem -o Packed.exe Tern");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(", signed by " + std::string(kSigner) + "; "), std::string::npos) << r.out;
  CommandResult check = Tool("check Packed.exe");
  EXPECT_EQ(check.status, 0);
  EXPECT_NE(check.out.find("signed by " + std::string(kSigner) + "; matches the file"),
            std::string::npos)
      << check.out;
  CommandResult missing = Tool("pack --stub " + ShellQuote(stub_) +
                                   " --sign-cert cert.pem --sign-key key.pem -o Packed2.exe Tern",
                               "PATH=/nonexistent");
  EXPECT_EQ(missing.status, 3);
  EXPECT_FALSE(FileExists(dir_.Join("Packed2.exe")));
  CommandResult alone = Tool("pack --sign-key key.pem -o Packed2.exe Tern");
  EXPECT_EQ(alone.status, 2);
  EXPECT_EQ(Leftovers(), std::vector<std::string>());
}

// Certificate tables in other places than behind the package, made by hand from a signed
// installer. The reader searches back from the file's end through the whole file, so the
// table's size never matters: a table of 200 000 bytes (beyond the 65 557 bytes that ZIP tools
// searching only an archive comment's reach look at) is read through. What matters is whether
// the end record the reader finds is the package's.
TEST_F(SignTest, CheckSaysWhereTheCertificateTableLies) {
  ASSERT_EQ(Tool("sign --cert cert.pem --key key.pem -o Signed.exe TernSetup.exe").status, 0);
  Bytes signedBytes = ReadFileOrDie(dir_.Join("Signed.exe"));
  const size_t directory = CertificateDirectory(signedBytes);
  uint32_t tableSize = GetLe32(&signedBytes[directory + 4]);
  auto setSize = [&](Bytes& b, uint32_t size) {
    for (int i = 0; i < 4; ++i) b[directory + 4 + i] = (uint8_t)(size >> (8 * i));
  };
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    int status;
    std::string expected;
  } cases[] = {
      {"a large certificate table",
       [&](Bytes& b) {
         b.insert(b.end(), 200000, 0);
         setSize(b, tableSize + 200000);
       },
       0, "; matches the file; certificate table bytes"},
      {"bytes after the table",
       [&](Bytes& b) { b.insert(b.end(), {'t', 'a', 'i', 'l'}); },
       0, "warning [signature-place] installer: 4 bytes follow the certificate table"},
      {"a ZIP behind the table",
       [&](Bytes& b) {
         Bytes zip = BuildZip({FileEntry("setup.ini", ToBytes("[Strings]\n"))});
         b.insert(b.end(), zip.begin(), zip.end());
       },
       1, "error [signature-place] installer: the ZIP end record the reader finds (at byte"},
      {"an end record inside the table",
       [&](Bytes& b) {
         const uint8_t record[] = {'P', 'K', 5, 6};
         std::copy(record, record + 4, b.end() - 40);
       },
       1, "lies inside the certificate table"},
      {"a table cut short",
       [&](Bytes& b) { b.resize(b.size() - 16); },
       0, "reaches past the file's end"},
      {"a record that claims 4 GiB",
       [&](Bytes& b) {
         setSize(b, 0xFFFFFFF8u);
         for (int i = 0; i < 4; ++i) b[GetLe32(&b[directory]) + i] = 0xF0 | (i > 0 ? 0xFF : 0);
       },
       0, "; not verified (the certificate table reaches past the file's end);"},
      {"a record of 20 MiB",
       [&](Bytes& b) {
         const uint32_t length = 20u << 20;
         b.insert(b.end(), length - (b.size() - GetLe32(&b[directory])), 0);
         setSize(b, length);
         for (int i = 0; i < 4; ++i) b[GetLe32(&b[directory]) + i] = (uint8_t)(length >> (8 * i));
       },
       0, "; not verified (the certificate table's first record is 20971520 bytes long, more "
          "than a signature takes);"},
      {"a table that holds no signature",
       [&](Bytes& b) { b[GetLe32(&b[directory]) + 8] = 0; },  // the PKCS#7's first byte
       0, "; not verified (the certificate table holds no PKCS#7 SignedData);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = Changed(dir_.Join("Signed.exe"), "Case.exe", c.change);
    CommandResult r = Tool("check Case.exe");
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    // A signature that cannot be verified neither matches nor fails to match: null, with the
    // note saying why.
    size_t notVerified = c.expected.find("; not verified (");
    if (notVerified != std::string::npos) {
      nlohmann::json signature =
          nlohmann::json::parse(Tool("check --json Case.exe").out)["summary"]["signature"];
      EXPECT_TRUE(signature["matches"].is_null()) << signature;
      std::string why = c.expected.substr(notVerified + 16);
      EXPECT_EQ(signature["note"], why.substr(0, why.find(')'))) << signature;
    }
    if (c.status == 0) {
      CommandResult dry = Tool("dry-run Case.exe");
      EXPECT_EQ(Lines(dry.out).back(), "exit code 1") << dry.out << dry.err;
    }
  }
}

// The one size of certificate table that breaks the device's read: one that takes the file past
// the 2147483647 bytes the reader addresses. check names the largest table that fits. (The file
// is sparse: only its first bytes are written.)
TEST_F(SignTest, ACertificateTablePast2GiBIsAnError) {
  ASSERT_EQ(Tool("sign --cert cert.pem --key key.pem -o Big.exe TernSetup.exe").status, 0);
  std::string big = dir_.Join("Big.exe");
  Bytes b = ReadFileOrDie(big);
  const size_t directory = CertificateDirectory(b);
  uint32_t offset = GetLe32(&b[directory]);
  const uint64_t limit = 2147483647;
  uint32_t size = (uint32_t)(limit - offset + 1000);
  for (int i = 0; i < 4; ++i) b[directory + 4 + i] = (uint8_t)(size >> (8 * i));
  ASSERT_TRUE(WriteFile(big, b));
  ASSERT_EQ(truncate(big.c_str(), (off_t)offset + size), 0);
  CommandResult r = Tool("check Big.exe");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("error [signature-place] installer: the certificate table (bytes " +
                       std::to_string(offset) + " to " + std::to_string((uint64_t)offset + size) +
                       ") takes the file to " + std::to_string((uint64_t)offset + size) +
                       " bytes, past the 2147483647 that the reader addresses: the installer "
                       "cannot open its package; a certificate table of at most " +
                       std::to_string(limit - offset) + " bytes fits"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("[too-large]"), std::string::npos) << r.out;
}

}  // namespace
