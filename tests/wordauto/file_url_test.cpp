#include "wordauto/file_url.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvex {
namespace {

TEST(FileUrl, PercentEncodesEveryByteOutsideTheSafeSet)
{
    const struct {
        std::string path;
        std::string url;
    } cases[] = {
        { "/tmp/Letter_2-1.v2~.doc", "file:///tmp/Letter_2-1.v2~.doc" },
        { "/tmp/a b/c.doc", "file:///tmp/a%20b/c.doc" },
        { "/tmp/x#1?.doc", "file:///tmp/x%231%3F.doc" },
        { "/tmp/100%41.doc", "file:///tmp/100%2541.doc" }, // a '%' is never taken for an escape
        { "/tmp/caf\xC3\xA9.doc", "file:///tmp/caf%C3%A9.doc" },
        { "/tmp/bad\xFF.doc", "file:///tmp/bad%FF.doc" }, // not UTF-8: the byte as it is
        { "/tmp/x(1)+;&'\\.doc", "file:///tmp/x%281%29%2B%3B%26%27%5C.doc" },
        { "/tmp/~user/", "file:///tmp/~user/" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileUrl(c.path), c.url) << c.path;
}

} // namespace
} // namespace quorvex
