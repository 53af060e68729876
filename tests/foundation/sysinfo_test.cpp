/*
 * Checks the hardware id, OS version and machine name functions. The variants that take a path are
 * pointed at files written into a scratch directory, so their results can be compared exactly. The
 * variants without one read the host itself, so only success or the shape of the result is checked
 * there.
 */
#include "foundation/KTString.h"
#include "foundation/SysInfo.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>

namespace {

void Write(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
}

// Accepts 32 hex digits in groups of 8-4-4-4-12, with hyphens at indexes 8, 13, 18 and 23. Lower
// case letters fail.
bool IsUpperUuid(const std::string& s)
{
    if (s.size() != 36)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-')
                return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(s[i])) || std::islower(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

TEST(SysInfo, HardwareIdIsDerivedAndStable)
{
    ScratchDir dir;
    const std::string a = dir.File("a"), b = dir.File("b");
    const std::string idA = "0123456789abcdef0123456789abcdef";
    Write(a, idA + "\n");
    Write(b, "fedcba9876543210fedcba9876543210\n");

    CKTString ua, ua2, ub;
    ASSERT_EQ(GetHardwareUUIDFrom(a.c_str(), &ua), 1);
    ASSERT_EQ(GetHardwareUUIDFrom(a.c_str(), &ua2), 1);
    ASSERT_EQ(GetHardwareUUIDFrom(b.c_str(), &ub), 1);
    const std::string textA = ua.GetNarrow();
    EXPECT_TRUE(IsUpperUuid(textA)) << textA;
    EXPECT_EQ(textA, std::string(ua2.GetNarrow()));
    EXPECT_NE(textA, std::string(ub.GetNarrow()));
    EXPECT_TRUE(ua.IsNarrow());
    // never the raw machine id
    std::string hex;
    // Brings the id into the form of idA, 32 lower case digits without hyphens. Compared as it
    // stands, it would differ by its layout alone and the check would prove nothing.
    for (char c : textA)
        if (c != '-')
            hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    EXPECT_NE(hex, idA);
    // Index 14 opens the third group, where a UUID carries its version digit.
    EXPECT_EQ(textA[14], '4');

    // malformed or missing machine id: 0, yet still a usable id
    Write(b, "not-an-id\n");
    CKTString uc;
    EXPECT_EQ(GetHardwareUUIDFrom(b.c_str(), &uc), 0);
    EXPECT_TRUE(IsUpperUuid(uc.GetNarrow()));
    EXPECT_EQ(GetHardwareUUIDFrom(dir.File("none").c_str(), &uc), 0);
    CKTString real;
    // The return value is left unchecked because it depends on the host; the id must be well
    // formed either way.
    GetHardwareUUID(&real);
    EXPECT_TRUE(IsUpperUuid(real.GetNarrow()));
}

TEST(SysInfo, OsVersionAndMachineName)
{
    ScratchDir dir;
    struct Case {
        const char* osRelease;
        const char* kernel;
        int ok;
        const char* text;
    };
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "6.1.0-18-amd64", 1, "12.0.0"},
        {"VERSION_ID=22.04\n", nullptr, 1, "22.4.0"},
        {"VERSION_ID=\"3.19.1.5\"\n", nullptr, 1, "3.19.1"},
        {"NAME=rolling\n", "6.1.0-18-amd64", 1, "6.1.0"},
        {"NAME=rolling\n", "5.10", 1, "5.10.0"},
        {"", "weird", 0, "0.0.0"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.File("os-release");
        Write(path, c.osRelease);
        CKTString v;
        EXPECT_EQ(GetOSVersionFrom(path.c_str(), c.kernel, &v), c.ok);
        EXPECT_STREQ(v.GetNarrow(), c.text) << c.osRelease;
    }
    CKTString v;
    EXPECT_EQ(GetOSVersion(&v), 1);
    CKTString name;
    EXPECT_EQ(GetMachineName(&name), 1);
    EXPECT_TRUE(name.IsWide());
    EXPECT_GT(name.GetLength(), 0);
}

}  // namespace
