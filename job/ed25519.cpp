// Ed25519 by EVP_PKEY and EVP_DigestSign/EVP_DigestVerify with no digest
// (Ed25519 hashes the message itself).
#include "job/ed25519.h"

#include "job/sha256.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace halyard::job {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Refuses a pass phrase instead of asking for one on the terminal.
int noPassphrase(char*, int, int, void*)
{
    return -1;
}

Bio memoryBio(const std::string& text)
{
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

bool isEd25519(const EVP_PKEY* key)
{
    return EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519;
}

std::string keyKind(const EVP_PKEY* key)
{
    const char* name = EVP_PKEY_get0_type_name(key);
    return name != nullptr ? std::string("not an Ed25519 key (its type is ") + name + ")"
                           : std::string("not an Ed25519 key");
}

}  // namespace

std::optional<PublicKey> publicKeyFromPem(const std::string& pem, std::string& error)
{
    Bio bio = memoryBio(pem);
    Pkey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
    ERR_clear_error();
    if (!key) {
        error = "not a PEM public key";
        return std::nullopt;
    }
    if (!isEd25519(key.get())) {
        error = keyKind(key.get());
        return std::nullopt;
    }
    PublicKey raw{};
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &length) != 1 || length != raw.size()) {
        ERR_clear_error();
        error = "its public key cannot be read";
        return std::nullopt;
    }
    return raw;
}

bool signWithPem(const std::string& pem, std::span<const std::uint8_t> message, Signature& signature,
                 PublicKey& publicKey, std::string& error)
{
    Bio bio = memoryBio(pem);
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
    ERR_clear_error();
    if (!key) {
        error = "not a PEM private key (an encrypted key is not read: decrypt it with openssl pkey first)";
        return false;
    }
    if (!isEd25519(key.get())) {
        error = keyKind(key.get());
        return false;
    }
    std::size_t length = publicKey.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &length) != 1 || length != publicKey.size()) {
        ERR_clear_error();
        error = "its public key cannot be read";
        return false;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    std::size_t signatureLength = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &signatureLength, message.data(), message.size()) != 1 ||
        signatureLength != signature.size()) {
        ERR_clear_error();
        error = "signing failed in libcrypto";
        return false;
    }
    return true;
}

bool verifySignature(const PublicKey& key, std::span<const std::uint8_t> message, const Signature& signature)
{
    Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    const bool verified = pkey && ctx &&
                          EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                          EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                                           message.size()) == 1;
    ERR_clear_error();
    return verified;
}

std::string keyFingerprint(const PublicKey& key)
{
    return sha256Text(sha256(key));
}

}  // namespace halyard::job
