// The words of the read-back policies, image areas and proof methods.
#include "operation/run_proof.h"

#include <utility>

namespace halyard {

namespace {

template <typename T, std::size_t N>
const char* nameIn(const std::pair<T, const char*> (&table)[N], T value)
{
    for (const auto& [v, name] : table)
        if (v == value)
            return name;
    return "";
}

template <typename T, std::size_t N>
std::optional<T> valueIn(const std::pair<T, const char*> (&table)[N], std::string_view name)
{
    for (const auto& [v, text] : table)
        if (name == text)
            return v;
    return std::nullopt;
}

constexpr std::pair<Readback, const char*> kReadbackNames[] = {
    {Readback::None, "none"}, {Readback::Written, "written"}, {Readback::All, "all"}};
constexpr std::pair<ImageArea, const char*> kAreaNames[] = {
    {ImageArea::App, "app"}, {ImageArea::Nvds, "nvds"}, {ImageArea::Data, "data"}, {ImageArea::OtaLoader, "ota"}};
constexpr std::pair<ProofMethod, const char*> kProofNames[] = {
    {ProofMethod::None, ""}, {ProofMethod::TargetVerify, "target-verify"}, {ProofMethod::ReadBack, "read-back"}};

}  // namespace

const char* readbackName(Readback readback) { return nameIn(kReadbackNames, readback); }
std::optional<Readback> readbackFromName(std::string_view name) { return valueIn(kReadbackNames, name); }
const char* imageAreaName(ImageArea area) { return nameIn(kAreaNames, area); }
std::optional<ImageArea> imageAreaFromName(std::string_view name) { return valueIn(kAreaNames, name); }
const char* proofMethodName(ProofMethod method) { return nameIn(kProofNames, method); }
std::optional<ProofMethod> proofMethodFromName(std::string_view name) { return valueIn(kProofNames, name); }

}  // namespace halyard
