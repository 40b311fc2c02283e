// The Authenticode signature of an installer, read with OpenSSL's libcrypto: where PE data
// directory 4 (the certificate table) lies, who signed, and whether the signature still matches
// the file's bytes.
//
// Format notes. The certificate table is the one data directory whose "address" is a file offset,
// not a virtual address; Authenticode signers put it behind everything else, so in an installer
// it follows the package. It holds WIN_CERTIFICATE records: a 32-bit length (the 8-byte header
// included), a 16-bit revision and a 16-bit type (2: a PKCS#7 SignedData), then the data, each
// record padded to 8 bytes. The SignedData's content is an SpcIndirectDataContent whose
// DigestInfo holds the digest of the file: every byte before the certificate table, less the
// optional header's CheckSum field and the certificate table's directory entry (bytes behind the
// table are not covered). The signer signs its authenticated attributes, whose messageDigest is
// the digest of that content (its DER less the outer SEQUENCE's tag and length).
//
// Trade-offs: a match means the signature is intact and made by the certificate it names; whether
// a device trusts that certificate is decided by the device's own certificate store, which the
// PC does not know, so no chain is built here.
#ifndef POCKETSFX_TOOLS_AUTHENTICODE_H
#define POCKETSFX_TOOLS_AUTHENTICODE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/rules/package_rules.h"

namespace pocketsfx {

// PE data directory 4 of a PE image.
struct CertificateTable {
  bool present = false;  // the directory entry is there and not empty
  uint64_t offset = 0;   // file offset of the table
  uint64_t size = 0;     // its size in bytes
};

// Reads data directory 4 of the PE image in `file` (PE32 or PE32+, as its optional header's
// magic says). False when the file holds no readable PE headers.
bool ReadCertificateTable(const FileBytes& file, CertificateTable* table);

// The two header fields that an Authenticode signer changes, as file offsets: the optional
// header's CheckSum (4 bytes) and data directory 4, the certificate table's entry (8 bytes).
struct SignedFields {
  uint64_t checkSum = 0;
  uint64_t certificateEntry = 0;
};
const unsigned kCheckSumBytes = 4;
const unsigned kCertificateEntryBytes = 8;

// Where those fields lie in the PE image in `file`, and its certificate table. False when the
// file holds no readable PE headers.
bool ReadSignedFields(const FileBytes& file, SignedFields* fields, CertificateTable* table);

struct Authenticode {
  bool readable = false;     // the table holds a PKCS#7 SignedData with a signer
  std::string signer;        // the signer's subject, one line in UTF-8 ("CN = ..., O = ...")
  std::string digest;        // the digest algorithm ("SHA-1", "SHA-256", ...)
  bool matches = false;      // the file's digest is the signed one and the signature is valid
  std::string why;           // when not readable or not matching: what is wrong
  std::vector<std::string> certificatesPem;  // the certificates the signature carries, PEM
};

// Reads the first signature of `table` in `file` and verifies it against the file's bytes.
Authenticode ReadAuthenticode(const FileBytes& file, const CertificateTable& table);

}  // namespace pocketsfx

#endif
