// Ed25519 through OpenSSL's libcrypto: keys in PEM as `openssl genpkey
// -algorithm ed25519` and `openssl pkey -pubout` write them, signatures over
// a job's 32 digest bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace halyard::job {

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// The raw public key of a PEM "PUBLIC KEY"; nothing when the text is not an
// Ed25519 public key (error says what it is instead).
std::optional<PublicKey> publicKeyFromPem(const std::string& pem, std::string& error);

// Signs message with the Ed25519 private key in PEM (an encrypted key is
// refused, never prompted for); also gives the key's public half.
bool signWithPem(const std::string& pem, std::span<const std::uint8_t> message, Signature& signature,
                 PublicKey& publicKey, std::string& error);

bool verifySignature(const PublicKey& key, std::span<const std::uint8_t> message, const Signature& signature);

// SHA-256 of the raw public key, 64 hex digits: how a key is named.
std::string keyFingerprint(const PublicKey& key);

}  // namespace halyard::job
