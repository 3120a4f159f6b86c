#include "runtime/format.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

std::string text(const sstr& s)
{
    return std::string(sstr_cstr(&s), (size_t)sstr_len(&s));
}

TEST(FormatTest, AppendFormatGrowsFromInlineToHeap)
{
    sstr s{};
    EXPECT_EQ(sstr_append_format(&s, "%s-%d", "ab", 7), 4);
    EXPECT_EQ(text(s), "ab-7");
    EXPECT_FALSE(sstr_is_heap(&s));

    sstr t{};
    EXPECT_EQ(sstr_append_format(&t, "%030d", 5), 30);
    EXPECT_TRUE(sstr_is_heap(&t));
    EXPECT_EQ(sstr_capacity(&t), 52);
    EXPECT_EQ(sstr_len(&t), 30);
    EXPECT_EQ(text(t), std::string(29, '0') + "5");

    // Longer than the formatter's internal piece size, onto existing text.
    std::string big(1500, 'q');
    EXPECT_EQ(sstr_append_format(&s, "[%s]", big.c_str()), 1502);
    EXPECT_EQ(text(s), "ab-7[" + big + "]");
    EXPECT_EQ(sstr_cstr(&s)[sstr_len(&s)], '\0');

    sstr u{};
    sstr_append_format(&u, "%11.1f|%13.3f|%08X|%04X", 1234.56, -0.5, 0x1ABCDEu, 0x7Fu);
    EXPECT_EQ(text(u), "     1234.6|       -0.500|001ABCDE|007F");
    sstr_drop(&u);

    EXPECT_EQ(sstr_append_format(&t, "%s", ""), 0);
    EXPECT_EQ(sstr_len(&t), 30);
    sstr_drop(&s);
    sstr_drop(&t);
}

TEST(FormatTest, AppendHex)
{
    struct Case {
        std::vector<uint8_t> bytes;
        char separator;
        bool upper;
        const char* expected;
    };
    const Case cases[] = {
        {{0x0A, 0xFF}, ':', true, "0A:FF"},
        {{0x0A, 0xFF}, 0, false, "0aff"},
        {{0x5C}, ' ', true, "5C"},
        {{}, ' ', true, ""},
        {std::vector<uint8_t>(16, 0xAB), ' ', false,
         "ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab"},
    };
    for (const Case& c : cases) {
        sstr s{};
        sstr_assign(&s, "x", 1);
        sstr_append_hex(&s, c.bytes.data(), (int64_t)c.bytes.size(), c.separator, c.upper);
        EXPECT_EQ(text(s), std::string("x") + c.expected);
        EXPECT_EQ(sstr_cstr(&s)[sstr_len(&s)], '\0');
        sstr_drop(&s);
    }
}

TEST(FormatTest, AppendTime)
{
    struct tm tm = {};
    tm.tm_year = 2023 - 1900;
    tm.tm_mon = 10;
    tm.tm_mday = 14;
    tm.tm_hour = 22;
    tm.tm_min = 13;
    tm.tm_sec = 20;
    sstr s{};
    sstr_append_time(&s, "%Y-%m-%d %H:%M:%S", &tm);
    EXPECT_EQ(text(s), "2023-11-14 22:13:20");
    // Longer than the inline room: the string moves to the heap.
    sstr_append_time(&s, " %Y-%m-%d %H:%M:%S %Y-%m-%d", &tm);
    EXPECT_EQ(text(s), "2023-11-14 22:13:20 2023-11-14 22:13:20 2023-11-14");
    // An empty expansion must end and leave the text alone.
    sstr_append_time(&s, "", &tm);
    EXPECT_EQ(sstr_len(&s), 50);
    sstr_drop(&s);
}

}  // namespace
