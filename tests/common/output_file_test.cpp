#include "common/output_file.h"

#include "support/scratch_folder.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using test::ReadFile;
using test::ScratchFolder;
using test::WriteFile;

// The whole source goes after what was written before it, with or without a limit (the kernel's
// copy, and the copy through the buffer), and a limit still cuts it.
TEST(OutputFile, WriteContentsOfAppendsTheWholeSourceWithinTheLimit)
{
    ScratchFolder scratch;
    std::string content;
    for (int i = 0; content.size() < 300'000; ++i)
        content += "line " + std::to_string(i) + "\n";
    WriteFile(scratch / "source", content);
    InputFile source;
    ASSERT_TRUE(source.Open(scratch / "source"));
    const struct {
        const char* what;
        std::uint64_t limit;
        std::string expected;
    } cases[] = {
        { "no limit", UINT64_MAX, "head:" + content },
        { "a limit past the end", 1'000'000, "head:" + content },
        { "a limit inside the source", 100'005, "head:" + content.substr(0, 100'000) },
    };
    for (const auto& c : cases) {
        OutputFile out;
        ASSERT_TRUE(out.Create(scratch / "copy", OutputFile::Mode::CreateOrReplace));
        if (c.limit != UINT64_MAX)
            out.SetLimit(c.limit);
        out.Write(std::string_view("head:"));
        out.WriteContentsOf(source);
        EXPECT_EQ(out.BytesWritten(), c.expected.size()) << c.what;
        EXPECT_EQ(out.LimitReached(), c.expected.size() < content.size() + 5) << c.what;
        ASSERT_TRUE(out.Close()) << c.what;
        EXPECT_EQ(ReadFile(scratch / "copy"), c.expected) << c.what;
    }
    ASSERT_TRUE(CopyIntoNewFile(source, scratch / "new"));
    EXPECT_EQ(ReadFile(scratch / "new"), content);
    EXPECT_FALSE(CopyIntoNewFile(source, scratch / "new")) << "never over an existing file";
}

} // namespace
} // namespace quorvex
