// What the job tests share: standard tools run through the shell (jq,
// openssl, sha256sum) with their output, keys made by the real openssl, and
// a small job made from files in a temporary folder.
#pragma once

#include "job/job_create.h"
#include "job/job_file.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace halyard::test {

struct ShellResult {
    int status = -1;  // the exit status
    std::string out;  // standard output
};

inline ShellResult shell(const std::string& command)
{
    ShellResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A text quoted for the shell.
inline std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// An Ed25519 key pair made by openssl: name.pem (private) and name.pub.pem.
struct KeyPair {
    std::string privatePem;
    std::string publicPem;
};

inline KeyPair makeKeyPair(const TempFolder& folder, const std::string& name)
{
    KeyPair keys{folder.path(name + ".pem"), folder.path(name + ".pub.pem")};
    EXPECT_EQ(shell("openssl genpkey -algorithm ed25519 -out " + shellQuoted(keys.privatePem) + " 2>/dev/null").status, 0);
    EXPECT_EQ(shell("openssl pkey -in " + shellQuoted(keys.privatePem) + " -pubout -out " + shellQuoted(keys.publicPem) +
                    " 2>/dev/null")
                  .status,
              0);
    return keys;
}

// A draft of an application and a data image with an identity in it.
inline job::JobDraft sampleDraft(const TempFolder& folder)
{
    job::JobDraft draft;
    draft.name = "sensor-node \"A\"";
    draft.version = "2.1.0-rc1";
    RunRequest& r = draft.request;
    r.appPath = folder.write("app.bin", pagePattern(1024, 3));
    r.dataPath = folder.write("data.bin", pagePattern(256, 9));
    r.options.downloadApp = true;
    r.options.downloadData = true;
    r.dataAddressText = "0x20000";
    draft.identity = job::JobIdentity{"mac=data:0x20:6", "0xC0FFEE000001-0xC0FFEE0000FF"};
    return draft;
}

// The sample draft with data fields in its data image: a counter, a list of
// serial numbers from a file and a CRC-32 over both.
inline job::JobDraft sampleDraftWithFields(const TempFolder& folder)
{
    job::JobDraft draft = sampleDraft(folder);
    const std::string serials = folder.writeText("serials.txt", "KX40-000001\nKX40-000002\n");
    draft.fields = {"bdaddr=counter:data:0x40:6,range=C0:FF:EE:00:00:01-C0:FF:EE:00:FF:FF,order=be",
                    "serial=list:data:0x50:12,file=" + serials, "check=crc32:data:0x60:4,over=0x40-0x5F"};
    return draft;
}

inline job::Job sampleJob(const TempFolder& folder)
{
    std::string error;
    std::optional<job::Job> made = job::createJob(sampleDraft(folder), error);
    EXPECT_TRUE(made) << error;
    return made.value_or(job::Job{});
}

}  // namespace halyard::test
