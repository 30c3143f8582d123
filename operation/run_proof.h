// How a run proves the bytes it wrote, and what it proved: a plain run keeps
// the target's own checks (the application's Verify, the NVDS read-back with
// verify on); a station's board, and any run of a released job, proves every
// byte it wrote before the target is started (the data image and the
// identity's bytes always by reading them back, everything with `all`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace halyard {

enum class Readback {
    None,     // a plain run: the target's checks as they always were
    Written,  // every image proven: the target's verify or reading it back; data and identities read back
    All,      // the application and the OTA parts read back too
};

// "none", "written", "all" (the job file's and --readback's words).
const char* readbackName(Readback readback);
std::optional<Readback> readbackFromName(std::string_view name);

// The images a run writes, one slot each in the arrays below.
enum class ImageArea : std::size_t { App = 0, Nvds = 1, Data = 2, OtaLoader = 3 };
inline constexpr std::size_t kImageAreaCount = 4;
// "app", "nvds", "data", "ota" (the record's column prefixes, the job file's roles).
const char* imageAreaName(ImageArea area);
std::optional<ImageArea> imageAreaFromName(std::string_view name);

enum class ProofMethod {
    None,          // not written, or nothing proved it
    TargetVerify,  // the target's Verify of the image's CRC
    ReadBack,      // read back over the wire and compared byte for byte
};

// "", "target-verify", "read-back".
const char* proofMethodName(ProofMethod method);
std::optional<ProofMethod> proofMethodFromName(std::string_view name);

struct RunProofs {
    std::array<ProofMethod, kImageAreaCount> areas{};
    // The time the run spent reading back what it wrote for proof, beyond
    // the NVDS read-back that verify asks for (which has its own field).
    std::optional<std::uint32_t> readbackMs;

    ProofMethod of(ImageArea area) const { return areas[static_cast<std::size_t>(area)]; }
    void set(ImageArea area, ProofMethod method) { areas[static_cast<std::size_t>(area)] = method; }
    bool operator==(const RunProofs&) const = default;
};

}  // namespace halyard
