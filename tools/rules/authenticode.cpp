// Reading and verifying an installer's Authenticode signature (the format notes are in
// authenticode.h). PE fields are read at the offsets of the published PE/COFF format.
#include "tools/rules/authenticode.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

namespace pocketsfx {

namespace {

// The PE headers: the DOS header's pointer to the PE signature, the COFF file header that follows
// the signature, the optional header's magic, CheckSum and data directories.
const uint64_t kPeSignatureOffsetField = 60;
// The bytes "PE" and two zeros, read as one little-endian number.
const uint32_t kPeSignature = 0x00004550;
const unsigned kFileHeaderSize = 20;
// The size found here limits where the data directories may end, see the range test in
// ReadSignedFields.
const unsigned kOptionalHeaderSizeField = 16;  // in the file header
const uint16_t kPe32Magic = 0x10B;
const uint16_t kPe32PlusMagic = 0x20B;
const unsigned kCheckSumField = 64;  // in the optional header, for both forms
// The directories start right after this four-byte count, at 96 for PE32 and 112 for PE32+, whose
// wider fields push it back by 16 bytes.
const unsigned kPe32DirectoryCountField = 92;
const unsigned kPe32PlusDirectoryCountField = 108;
const unsigned kDirectoryEntrySize = kCertificateEntryBytes;
// A zero-based index, so a file needs a directory count of at least 5 to have this entry.
const unsigned kCertificateDirectory = 4;

// WIN_CERTIFICATE.
const unsigned kCertificateHeaderSize = 8;
const uint16_t kCertificatePkcsSignedData = 2;
// The content type of an Authenticode SignedData: SpcIndirectDataContent.
const char kSpcIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";

// Files are hashed in pieces of 1 MiB, so memory use does not grow with the installer's size.
const size_t kDigestChunk = 1 << 20;
// A signature record larger than this is not read (real ones take a few kilobytes: the
// signature and its certificate chain).
const uint32_t kMaxSignatureBytes = 16u << 20;

}  // namespace

// Returns false when the headers are not those of a readable PE file. An unsigned PE file is a
// success with table->present false, so callers must test both. On success the layout holds
// absolute file offsets.
bool ReadSignedFields(const FileBytes& file, SignedFields* layout, CertificateTable* table) {
  if (!file.StartsWithMz()) return false;
  uint64_t pe = file.Le32At(kPeSignatureOffsetField);
  uint8_t header[4 + kFileHeaderSize];
  if (!file.Read(pe, header, sizeof header) || Le32(header) != kPeSignature) return false;
  // The buffer starts with the four signature bytes, hence the extra 4 before the file header's
  // own field offset.
  uint16_t optionalSize = Le16(header + 4 + kOptionalHeaderSizeField);
  uint64_t optional = pe + sizeof header;
  uint8_t magic[2];
  if (!file.Read(optional, magic, 2)) return false;
  unsigned countField, directories;
  if (Le16(magic) == kPe32Magic) {
    countField = kPe32DirectoryCountField;
  } else if (Le16(magic) == kPe32PlusMagic) {
    countField = kPe32PlusDirectoryCountField;
  } else {
    return false;
  }
  directories = countField + 4;
  uint8_t count[4];
  if (!file.Read(optional + countField, count, 4)) return false;
  layout->checkSum = optional + kCheckSumField;
  // With the PE signature at 128, a PE32 optional header starts at 128 + 24 = 152, its CheckSum is
  // at 152 + 64 = 216, and with 8-byte entries this one is at 152 + 96 + 32 = 280.
  layout->certificateEntry = optional + directories + kCertificateDirectory * kDirectoryEntrySize;
  *table = CertificateTable();
  // Both the count and the optional header's size must cover the entry. Otherwise the bytes at
  // that place belong to something else, such as the section table, and would be taken for an
  // offset and a size.
  if (Le32(count) <= kCertificateDirectory ||
      layout->certificateEntry + kDirectoryEntrySize > optional + optionalSize) {
    return true;  // no such directory: unsigned
  }
  uint8_t entry[kDirectoryEntrySize];
  if (!file.Read(layout->certificateEntry, entry, sizeof entry)) return false;
  // Unlike the other directories, this one gives a position in the file and not an address in the
  // loaded image, so it is used for reading without conversion.
  table->offset = Le32(entry);
  table->size = Le32(entry + 4);
  table->present = table->offset != 0 && table->size != 0;
  return true;
}

namespace {

// The free function is a template argument, so the deleter has no state and each owner below is no
// larger than a plain pointer.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Pkcs7 = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Sig = std::unique_ptr<X509_SIG, Deleter<X509_SIG, X509_SIG_free>>;
using MdContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// Frees the stack but not its certificates: PKCS7_get0_signers lends them out of the PKCS7 object,
// which must therefore outlive the stack.
void FreeX509Stack(STACK_OF(X509) * stack) { sk_X509_free(stack); }
using X509Stack = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeX509Stack>>;

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  // The data pointer leads into the BIO's own buffer, so the text is copied before the BIO goes
  // away.
  return length > 0 ? std::string(data, (size_t)length) : std::string();
}

std::string DigestName(int nid) {
  switch (nid) {
    case NID_md5:
      return "MD5";
    case NID_sha1:
      return "SHA-1";
    case NID_sha256:
      return "SHA-256";
    case NID_sha384:
      return "SHA-384";
    case NID_sha512:
      return "SHA-512";
    default:
      return OBJ_nid2sn(nid);
  }
}

// The Authenticode digest of `file` with `md`: every byte before the certificate table, less the
// CheckSum field and the certificate table's directory entry.
bool FileDigest(const FileBytes& file, const SignedFields& layout, uint64_t tableOffset,
                const EVP_MD* md, std::string* digest) {
  MdContext context(EVP_MD_CTX_new());
  if (context == nullptr || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return false;
  // The ranges are half open and in file order. With CheckSum at 216, the entry at 280 and the
  // table at 4096, they cover 0 to 215, 220 to 279 and 288 to 4095.
  const std::pair<uint64_t, uint64_t> ranges[] = {
      {0, layout.checkSum},
      {layout.checkSum + kCheckSumBytes, layout.certificateEntry},
      {layout.certificateEntry + kCertificateEntryBytes, tableOffset},
  };
  std::vector<uint8_t> buffer(kDigestChunk);
  for (const auto& range : ranges) {
    // A table offset that lies inside the headers would turn the last range around; it is refused
    // instead of hashing nothing for it.
    if (range.second < range.first) return false;
    for (uint64_t at = range.first; at < range.second;) {
      // The minimum is taken in 64 bits and only then narrowed, so a long range cannot wrap where
      // size_t has 32 bits.
      size_t n = (size_t)std::min<uint64_t>(buffer.size(), range.second - at);
      if (!file.Read(at, buffer.data(), n) || EVP_DigestUpdate(context.get(), buffer.data(), n) != 1)
        return false;
      at += n;
    }
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestFinal_ex(context.get(), out, &length) != 1) return false;
  digest->assign((const char*)out, length);
  return true;
}

}  // namespace

bool ReadCertificateTable(const FileBytes& file, CertificateTable* table) {
  SignedFields fields;
  return ReadSignedFields(file, &fields, table);
}

// Each early return sets why. The signer and certificates are filled in before anything is
// verified, so their presence does not imply a match; matches becomes true only at the very end.
Authenticode ReadAuthenticode(const FileBytes& file, const CertificateTable& table) {
  Authenticode result;
  SignedFields layout;
  CertificateTable again;
  // The headers are parsed again because the digest needs the field positions, which the caller's
  // table does not carry.
  if (!ReadSignedFields(file, &layout, &again) || !table.present) {
    result.why = "the file holds no certificate table";
    return result;
  }
  uint8_t header[kCertificateHeaderSize];
  if (table.size < kCertificateHeaderSize || !file.Read(table.offset, header, sizeof header)) {
    result.why = "the certificate table cannot be read";
    return result;
  }
  uint32_t length = Le32(header);
  // The lower bound keeps the subtraction of the header size below from wrapping around.
  if (length < kCertificateHeaderSize || length > table.size) {
    result.why = "the certificate table's first record has a length that does not fit it";
    return result;
  }
  if (Le16(header + 6) != kCertificatePkcsSignedData) {
    result.why = "the certificate table's first record is not a PKCS#7 signature";
    return result;
  }
  if (table.offset + length > file.size()) {
    result.why = "the certificate table reaches past the file's end";
    return result;
  }
  // Tested before the buffer is allocated, so a length field alone cannot demand a huge amount of
  // memory.
  if (length > kMaxSignatureBytes) {
    result.why = "the certificate table's first record is " + std::to_string(length) +
                 " bytes long, more than a signature takes";
    return result;
  }
  std::string der(length - kCertificateHeaderSize, '\0');
  if (!file.Read(table.offset + kCertificateHeaderSize, &der[0], der.size())) {
    result.why = "the certificate table reaches past the file's end";
    return result;
  }
  const unsigned char* p = (const unsigned char*)der.data();
  // d2i_PKCS7 moves the pointer it is given. Bytes left over after the structure are not an error,
  // as records are padded.
  Pkcs7 p7(d2i_PKCS7(nullptr, &p, (long)der.size()));
  if (p7 == nullptr || !PKCS7_type_is_signed(p7.get()) || p7->d.sign->contents == nullptr) {
    result.why = "the certificate table holds no PKCS#7 SignedData";
    return result;
  }
  PKCS7* contents = p7->d.sign->contents;
  char oid[80];
  // The last argument asks for the dotted number, so the comparison does not depend on OpenSSL
  // knowing a name for the type.
  OBJ_obj2txt(oid, sizeof oid, contents->type, 1);
  if (std::string(oid) != kSpcIndirectDataOid || contents->d.other == nullptr ||
      contents->d.other->type != V_ASN1_SEQUENCE) {
    result.why = "the signature does not sign a program (no SpcIndirectDataContent)";
    return result;
  }
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
  // Looks only among the certificates inside the signature and fails if a signer's is missing. Its
  // order follows the signer infos, so index 0 in both lists means the same signer.
  X509Stack signerCerts(PKCS7_get0_signers(p7.get(), nullptr, 0));
  if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) < 1 || signerCerts == nullptr ||
      sk_X509_num(signerCerts.get()) < 1) {
    result.why = "the signature names no signer whose certificate it carries";
    return result;
  }
  X509* signer = sk_X509_value(signerCerts.get(), 0);
  Bio name(BIO_new(BIO_s_mem()));
  // These flags leave non-ASCII letters as UTF-8 instead of escaping them byte by byte.
  X509_NAME_print_ex(name.get(), X509_get_subject_name(signer), 0,
                     (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT);
  result.signer = BioText(name.get());
  STACK_OF(X509)* carried = p7->d.sign->cert;
  for (int i = 0; carried != nullptr && i < sk_X509_num(carried); ++i) {
    Bio pem(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_X509(pem.get(), sk_X509_value(carried, i)) == 1) {
      result.certificatesPem.push_back(BioText(pem.get()));
    }
  }

  // The content: SEQUENCE { SpcAttributeTypeAndOptionalValue, DigestInfo }.
  const ASN1_STRING* sequence = contents->d.other->value.sequence;
  // The stored value is the whole encoding, including the outer SEQUENCE's tag and length, which
  // the next call steps over.
  const unsigned char* at = ASN1_STRING_get0_data(sequence);
  long total = ASN1_STRING_length(sequence);
  const unsigned char* inner = at;
  long innerLength = 0, elementLength = 0;
  int tag = 0, cls = 0;
  if ((ASN1_get_object(&inner, &innerLength, &tag, &cls, total) & 0x80) != 0) {
    result.why = "the signed content cannot be read";
    return result;
  }
  const unsigned char* element = inner;
  const unsigned char* innerEnd = inner + innerLength;
  // Steps over the first element to reach the DigestInfo. For 78 bytes in all, a 2-byte outer
  // header leaves 76; a first element of 2 + 23 bytes leaves 51, the size of a SHA-256 DigestInfo.
  if ((ASN1_get_object(&element, &elementLength, &tag, &cls, innerEnd - inner) & 0x80) != 0) {
    result.why = "the signed content cannot be read";
    return result;
  }
  element += elementLength;
  // X509_SIG has the same shape as DigestInfo, an algorithm followed by an octet string, so its
  // decoder serves here.
  Sig digestInfo(d2i_X509_SIG(nullptr, &element, innerEnd - element));
  if (digestInfo == nullptr) {
    result.why = "the signed content holds no digest of the file";
    return result;
  }
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* signedDigest = nullptr;
  X509_SIG_get0(digestInfo.get(), &algorithm, &signedDigest);
  int nid = OBJ_obj2nid(algorithm->algorithm);
  result.digest = DigestName(nid);
  const EVP_MD* md = EVP_get_digestbynid(nid);
  if (md == nullptr) {
    result.why = "the digest algorithm " + result.digest + " is unknown";
    return result;
  }
  // From here on a failure means that the signature could be read but did not verify.
  result.readable = true;

  std::string digest;
  if (!FileDigest(file, layout, table.offset, md, &digest)) {
    result.why = "the file cannot be read for its digest";
    return result;
  }
  // The lengths are compared first, so the byte comparison never runs past the signed digest.
  if (digest.size() != (size_t)ASN1_STRING_length(signedDigest) ||
      digest.compare(0, digest.size(), (const char*)ASN1_STRING_get0_data(signedDigest),
                     digest.size()) != 0) {
    result.why = "the file's " + result.digest + " digest is not the signed one: the file changed "
                 "after signing";
    return result;
  }

  // The signer's signature over its attributes, whose messageDigest is that of the content.
  PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  const EVP_MD* signerMd = EVP_get_digestbyobj(info->digest_alg->algorithm);
  // PKCS7_signatureVerify takes the content's hash from a digest BIO in the chain it is given. The
  // null sink discards the bytes once they are hashed.
  Bio chain(BIO_new(BIO_f_md()));
  BIO* sink = BIO_new(BIO_s_null());
  if (signerMd == nullptr || chain == nullptr || sink == nullptr) {
    // Until BIO_push joins the two, the sink has no owner and must be freed by hand; afterwards
    // the chain's deleter frees both.
    BIO_free(sink);
    result.why = "the signer's digest algorithm is unknown";
    return result;
  }
  BIO_set_md(chain.get(), signerMd);
  BIO_push(chain.get(), sink);
  // PKCS#7 hashes the content without its outer tag and length, hence inner and not at.
  BIO_write(chain.get(), inner, (int)innerLength);
  // The result can also be negative on an error, so only 1 counts as success.
  if (PKCS7_signatureVerify(chain.get(), p7.get(), info, signer) != 1) {
    result.why = "the signer's signature over the file's digest is not valid";
    return result;
  }
  result.matches = true;
  return result;
}

}  // namespace pocketsfx
