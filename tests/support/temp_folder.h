// A fresh folder under the system's temporary folder for the tests' files,
// removed afterwards (also when a test left it read-only).
#pragma once

#include "tests/support/test_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace halyard::test {

class TempFolder {
public:
    TempFolder()
    {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto candidate = base / ("halyard-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) {
                m_root = candidate;
                return;
            }
        }
        throw std::runtime_error("cannot create a temporary folder");
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::permissions(m_root, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_root, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string root() const { return m_root.string(); }
    // The path of name inside the folder (name is a UTF-8 byte string).
    std::string path(const std::string& name) const { return m_root.string() + "/" + name; }

    // Writes bytes to name inside the folder and returns its path.
    std::string write(const std::string& name, const Bytes& bytes) const
    {
        const std::string target = path(name);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(out.good()) << target;
        return target;
    }
    std::string writeText(const std::string& name, const std::string& text) const
    {
        return write(name, Bytes(text.begin(), text.end()));
    }

private:
    std::filesystem::path m_root;
};

}  // namespace halyard::test
