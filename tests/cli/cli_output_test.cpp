// The output pieces of halyard-cli: when the progress line is redrawn and
// what it shows, lines that stay whole when several runs write at once, and a
// stream that can no longer be written.
#include "cli/output_writer.h"
#include "cli/progress_bar.h"
#include "tests/cli/cli_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <regex>
#include <thread>

namespace halyard::cli {
namespace {

TEST(ProgressBar, RedrawsOnWholePercentsAtMostEveryIntervalButAlwaysAtTheEnds)
{
    // update() answers whether a redraw is due, and drawn() records when one was made, so the
    // interval counts from the last drawn() call. The single empty name stands for a run with one
    // port.
    ProgressBar bar({""});
    std::uint32_t t = 1000;
    EXPECT_TRUE(bar.update(0, 0, 4096, t)) << "an image starts";
    bar.drawn(t);
    EXPECT_FALSE(bar.update(0, 20, 4096, t + 1)) << "still 0 %";
    // 256 of 4096 bytes is 6.25 %, a new whole percent, but only 1 ms has passed since the draw at
    // t.
    EXPECT_FALSE(bar.update(0, 256, 4096, t + 1)) << "6 %, but too soon";
    EXPECT_TRUE(bar.update(0, 512, 4096, t + kProgressRedrawIntervalMs)) << "12 %, interval over";
    bar.drawn(t + kProgressRedrawIntervalMs);
    // Only 1 ms after the last draw, so the interval alone would hold this back; reaching 100 %
    // overrides it.
    EXPECT_TRUE(bar.update(0, 4096, 4096, t + kProgressRedrawIntervalMs + 1)) << "the end always shows";
    bar.drawn(t + kProgressRedrawIntervalMs + 1);
    EXPECT_FALSE(bar.update(0, 4096, 4096, t + 500)) << "100 % is already shown";
    EXPECT_TRUE(bar.update(0, 0, 512, t + 501)) << "the next image starts";
}

TEST(ProgressBar, RendersOneLineForAllPorts)
{
    ProgressBar single({""});
    single.update(0, 1024, 4096, 0);
    EXPECT_EQ(single.render(200), "[#######-----------------------]  25%  1024/4096 bytes");

    ProgressBar several({"/dev/pts/1", "/dev/pts/2", "/dev/pts/3"});
    // Updates go by the port's index in the list. Index 1 gets none, so its name is missing from
    // the rendered line, and the bar can disappear below without an end() for it.
    several.update(0, 4096, 4096, 0);
    several.update(2, 0, 600, 0);
    EXPECT_EQ(several.render(200), "/dev/pts/1 [##########] 100%  /dev/pts/3 [----------]   0%");
    EXPECT_EQ(several.render(20).size(), 19u) << "never wider than the terminal";
    several.end(0);
    several.end(2);
    EXPECT_FALSE(several.visible());
}

// Reads back all that was written to a stream opened for both, such as a tmpfile(). The flush and
// rewind are needed because C stdio allows no read directly after a write on the same stream.
std::string readAll(std::FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    return text;
}

TEST(OutputWriter, SplitsTextsIntoPrefixedLines)
{
    std::FILE* text = std::tmpfile();
    std::FILE* json = std::tmpfile();
    ASSERT_TRUE(text && json);
    {
        // The inner scope ends the writer's life before the files are read back and closed, since
        // it works on streams that the test owns.
        OutputWriter writer(text, json, false, {"p"});
        writer.writeTexts("p: ", {"Operation Successful!\n"});
        writer.writeTexts("p: ", {"Open COM Port Failed!", "No such file or directory"});
        // The blank line in the middle must survive as a line of its own, and its prefix loses the
        // trailing blank: "p:" rather than "p: ".
        writer.writeTexts("p: ", {"Connection is timed out!\n\nTips: reset"});
        writer.writeTexts("", {"plain"});
    }
    EXPECT_EQ(readAll(text), "p: Operation Successful!\n"
                             "p: Open COM Port Failed!\n"
                             "p: No such file or directory\n"
                             "p: Connection is timed out!\n"
                             "p:\n"
                             "p: Tips: reset\n"
                             "plain\n");
    EXPECT_EQ(readAll(json), "");
    std::fclose(text);
    std::fclose(json);
}

TEST(OutputWriter, StreamThatCannotBeWrittenGetsNothingMoreAndIsToldOnce)
{
    // A pipe whose reader is gone, written with SIGPIPE ignored as the
    // station and program do.
    struct sigaction ignore {}, previous {};
    // With the signal ignored, a write to the broken pipe fails with EPIPE, which the writer can
    // report, instead of ending the whole test process.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    std::FILE* json = ::fdopen(ends[1], "w");
    std::FILE* text = std::tmpfile();
    ASSERT_TRUE(text && json);
    int told = 0;
    {
        OutputWriter writer(text, json, false, {""});
        // Set before the first write, so that no loss can go untold. The second writeJson() call
        // below is there to show that the callback does not run again.
        writer.whenOutputLost([&] { ++told; });
        writer.writeTexts("", {"before"});
        EXPECT_FALSE(writer.outputLost());
        EXPECT_EQ(writer.lostOutputText(), "");
        writer.writeJson(QJsonObject{{"event", "status"}});
        writer.writeJson(QJsonObject{{"event", "status"}});
        writer.writeTexts("", {"after"});
        EXPECT_TRUE(writer.outputLost());
        EXPECT_EQ(writer.lostOutputText(), "the output could not be written: Broken pipe");
    }
    EXPECT_EQ(told, 1);
    EXPECT_EQ(readAll(text), "before\nafter\n") << "the other stream goes on";
    std::fclose(text);
    // Closed while SIGPIPE is still ignored, because fclose() may try once more to flush buffered
    // bytes into the broken pipe.
    std::fclose(json);
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(OutputWriter, LinesFromSeveralThreadsStayWhole)
{
    std::FILE* text = std::tmpfile();
    std::FILE* json = std::tmpfile();
    ASSERT_TRUE(text && json);
    constexpr int kThreads = 4;
    constexpr int kLines = 400;
    {
        OutputWriter writer(text, json, false, {"a", "b", "c", "d"});
        std::vector<std::thread> threads;
        // The threads share the writer by reference but copy t, which the loop goes on changing.
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&writer, t] {
                const std::string prefix = "port" + std::to_string(t) + ": ";
                QJsonObject event;
                event.insert("port", t);
                for (int i = 0; i < kLines; ++i) {
                    writer.writeTexts(prefix, {"Current is programming " + std::to_string(i) + " page...",
                                               "detail " + std::to_string(i)});
                    writer.writeJson(event);
                }
            });
        for (auto& th : threads)
            th.join();
    }
    const auto lines = test::splitLines(readAll(text));
    // 4 threads times 400 rounds times 2 texts gives 3200 lines.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines * 2));
    const std::regex textLine("port([0-3]): Current is programming ([0-9]+) page...");
    // Steps by two because the two texts of one writeTexts() call must stay neighbours. The
    // captured port and page number tie the second line to the first, so a line of another thread
    // in between would fail here.
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, textLine)) << lines[i];
        EXPECT_EQ(lines[i + 1], "port" + m[1].str() + ": detail " + m[2].str()) << "a detail follows its text";
    }
    const auto jsonLines = test::splitLines(readAll(json));
    ASSERT_EQ(jsonLines.size(), static_cast<std::size_t>(kThreads * kLines));
    // Each event whole, with the events' format beside what was written.
    const std::regex jsonLine(R"(\{"format":3,"port":[0-3]\})");
    // QJsonObject keeps its keys sorted, so "format" comes before "port" and a fixed pattern is
    // enough.
    for (const std::string& l : jsonLines)
        ASSERT_TRUE(std::regex_match(l, jsonLine)) << l;
    std::fclose(text);
    std::fclose(json);
}

}  // namespace
}  // namespace halyard::cli
