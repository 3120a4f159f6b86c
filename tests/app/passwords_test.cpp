/*
 * Tests the password table and the loader of passwords files. The first two tests call insert and
 * lookup directly, covering growth and the fallback to the "default" key for a device. The loader
 * tests write each text to a temporary file named for the running test, load it, and read the
 * table back slot by slot through its control bytes. They cover which keys are accepted, what ends
 * a password, what is logged, and the passwords.json in the working directory that is used when no
 * file is named.
 */
#include "app/passwords.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "runtime/msglog.h"
#include "support/msglog_capture.h"

namespace {

namespace fs = std::filesystem;

using LogCapture = fixture::MsglogCapture;

std::string str(const sstr* s) { return std::string(sstr_cstr(s), (size_t)sstr_len(s)); }

// Walks every slot and treats a nonzero control byte as occupied. The result goes into a sorted
// map, so comparisons do not depend on slot order.
std::map<std::string, std::string> entries(const password_table& t) {
  std::map<std::string, std::string> out;
  for (int32_t i = 0; i < t.capacity; i++)
    if (t.control[i]) out[str(&t.entries[i].key)] = str(&t.entries[i].password);
  return out;
}

// The folder under VANDREL_TEST_TMPDIR is created if it does not exist yet.
fs::path temp_dir() {
  fs::path dir = fs::path(VANDREL_TEST_TMPDIR) / "passwords";
  fs::create_directories(dir);
  return dir;
}

// Loads the text as a passwords file given on the command line. The file is named for the
// running test: ctest runs the tests of this file side by side.
bool load_text(const std::string& text, password_table* t) {
  fs::path file =
      temp_dir() /
      (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".json");
  std::ofstream(file, std::ios::binary) << text;
  sstr_vec values{};
  sstr path{};
  std::string p = file.string();
  sstr_assign(&path, p.data(), (int64_t)p.size());
  // passwords_load takes a vector of paths, as given with the option; here it holds exactly one.
  sstr_vec_push(&values, &path);
  bool ok = passwords_load(t, &values);
  sstr_vec_free(&values);
  return ok;
}

bool insert(password_table* t, const std::string& key, const std::string& password) {
  sstr k{}, p{};
  sstr_assign(&k, key.data(), (int64_t)key.size());
  sstr_assign(&p, password.data(), (int64_t)password.size());
  // When the insert fails, as it does for a key already present, the strings are freed here. On
  // success they are left in the table, and password_table_free releases them.
  bool ok = password_table_insert(t, &k, &p);
  if (!ok) {
    sstr_drop(&k);
    sstr_drop(&p);
  }
  return ok;
}

TEST(PasswordTableTest, InsertsFindsAndGrows) {
  password_table t{};
  EXPECT_EQ(password_table_find(&t, "", 0), nullptr);
  std::vector<int32_t> capacities;
  for (int i = 0; i < 200; i++) {
    char key[9];
    // Each key is i*7919 written as eight upper-case hex digits, so i=0 gives "00000000" and i=1
    // gives "00001EEF". All 200 keys are distinct.
    snprintf(key, sizeof key, "%08X", i * 7919);
    ASSERT_TRUE(insert(&t, key, "pw" + std::to_string(i)));
    // Records each capacity the table grows to. The first three, checked below, are 5, 11 and 19.
    if (capacities.empty() || capacities.back() != t.capacity) capacities.push_back(t.capacity);
    ASSERT_LT(t.count, t.capacity);
  }
  EXPECT_EQ(t.count, 200);
  EXPECT_EQ(std::vector<int32_t>(capacities.begin(), capacities.begin() + 3),
            (std::vector<int32_t>{5, 11, 19}));
  // The table keeps one control byte past its last slot, set to 0xFF.
  EXPECT_EQ(t.control[t.capacity], 0xFF);
  for (int i = 0; i < 200; i++) {
    char key[9];
    snprintf(key, sizeof key, "%08X", i * 7919);
    const sstr* pw = password_table_find(&t, key, 8);
    ASSERT_NE(pw, nullptr) << key;
    EXPECT_EQ(str(pw), "pw" + std::to_string(i));
  }
  // The first pair with a key wins.
  EXPECT_FALSE(insert(&t, "00000000", "other"));
  EXPECT_EQ(str(password_table_find(&t, "00000000", 8)), "pw0");
  // A seven-character prefix of a stored key is not found, so lookup compares the full length.
  EXPECT_EQ(password_table_find(&t, "0000000", 7), nullptr);
  password_table_free(&t);
  // After password_table_free the capacity is zero and lookups return null, the same as on the
  // fresh table at the top.
  EXPECT_EQ(t.capacity, 0);
  EXPECT_EQ(password_table_find(&t, "00000000", 8), nullptr);
}

TEST(PasswordTableTest, ChoosesThePasswordForADevice) {
  password_table t{};
  // A device matches the key made of its identifier as eight upper-case hex digits, so 0xABCD
  // matches "0000ABCD". "default" is used only when no such key exists and never overrides an
  // exact match.
  EXPECT_EQ(password_table_for_device(&t, 0xABCD), nullptr);
  insert(&t, "0000ABCD", "device");
  EXPECT_EQ(str(password_table_for_device(&t, 0xABCD)), "device");
  EXPECT_EQ(password_table_for_device(&t, 0xABCE), nullptr);
  insert(&t, "default", "fallback");
  EXPECT_EQ(str(password_table_for_device(&t, 0xABCE)), "fallback");
  EXPECT_EQ(str(password_table_for_device(&t, 0xABCD)), "device");
  password_table_free(&t);
}

TEST(PasswordsFileTest, ReadsPairs) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, std::string> expected;
  };
  // The cases show that braces and commas are optional and that hex keys are upper-cased. A key
  // must be hex digits or exactly "default", otherwise the pair is dropped. Backslashes are kept
  // verbatim, a password left open at the end of its line is dropped, and a zero byte stops the
  // parse.
  const Case cases[] = {
      {"indented object",
       "{\n  \"default\": \"first pw\",\n  \"0000ABCD\" : \"second\"\n}\n",
       {{"default", "first pw"}, {"0000ABCD", "second"}}},
      {"two pairs on one line",
       "{\"default\":\"a\",\"0000ABCD\":\"b\"}",
       {{"default", "a"}, {"0000ABCD", "b"}}},
      {"hexadecimal keys are upper-cased",
       "\"0000abcd\": \"x\"\n\"12Ef\": \"y\"",
       {{"0000ABCD", "x"}, {"12EF", "y"}}},
      {"other keys are not keys",
       "\"name\": \"x\"\n\"00zz\": \"y\"\n\"Default\": \"z\"\n\"12\": \"ok\"",
       {{"12", "ok"}}},
      // A digit of another script (U+06F9) is no hexadecimal digit.
      {"keys of other digits are not keys",
       "\"\xdb\xb9"
       "c0ffee\": \"x\"\n\"c0ffee\": \"y\"",
       {{"C0FFEE", "y"}}},
      {"the first pair with a key wins",
       "\"0000ABCD\": \"one\"\n\"0000abcd\": \"two\"",
       {{"0000ABCD", "one"}}},
      {"empty key and empty password", "\"\": \"k\"\n\"AB\": \"\"", {{"", "k"}, {"AB", ""}}},
      {"escaped quotes stay as written",
       "\"default\": \"a\\\"b\\\\\", \"AB\": \"c\"",
       {{"default", "a\\\"b\\\\"}, {"AB", "c"}}},
      {"a password does not run into the next line",
       "\"AB\": \"open\n\"CD\": \"closed\"",
       {{"CD", "closed"}}},
      {"a zero byte ends the text",
       std::string("\"AB\": \"x\"\n") + '\0' + "\"CD\": \"y\"",
       {{"AB", "x"}}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    password_table t{};
    ASSERT_TRUE(load_text(c.text, &t));
    EXPECT_EQ(entries(t), c.expected);
    password_table_free(&t);
  }
}

TEST(PasswordsFileTest, LogsCountsAndKeysButNeverPasswords) {
  LogCapture log(1);
  password_table t{};
  ASSERT_TRUE(load_text(
      "\"0000ABCD\": \"hunter2\"\n\"0000ABCD\": \"swordfish\"\n\"default\": \"letmein\"", &t));
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "Failed to insert key for \"0000ABCD\" in password storage",
                           "2 password(s) loaded",
                       }));
  password_table_free(&t);
}

TEST(PasswordsFileTest, MissingFiles) {
  LogCapture log(3);
  password_table t{};
  // A given file that is missing, or a folder.
  for (const std::string& given : {(temp_dir() / "nowhere.json").string(), temp_dir().string()}) {
    log.lines.clear();
    sstr_vec values{};
    sstr path{};
    sstr_assign(&path, given.data(), (int64_t)given.size());
    sstr_vec_push(&values, &path);
    EXPECT_FALSE(passwords_load(&t, &values)) << given;
    sstr_vec_free(&values);
    ASSERT_EQ(log.lines.size(), 1u) << given;
    // The log line repeats the given path verbatim, whether it names a missing file or a folder.
    EXPECT_EQ(log.lines[0], "Failed to open password file at " + given);
  }

  // Without the option a missing passwords.json in the working directory is fine.
  fs::path empty_dir = temp_dir() / "empty";
  fs::create_directories(empty_dir);
  // Removes any passwords.json left behind, so the folder really holds none.
  fs::remove(empty_dir / "passwords.json");
  fs::path saved = fs::current_path();
  fs::current_path(empty_dir);
  bool ok = passwords_load(&t, nullptr);
  // The working directory is restored straight after the call, so later tests run in the original
  // one.
  fs::current_path(saved);
  EXPECT_TRUE(ok);
  // A null vector means no file was named. The missing default file then gives success with no
  // entries.
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(log.lines.back(), "0 password(s) loaded");
}

TEST(PasswordsFileTest, DefaultFileComesFromTheWorkingDirectory) {
  fs::path dir = temp_dir() / "cwd";
  fs::create_directories(dir);
  std::ofstream(dir / "passwords.json") << "{\"default\": \"pw\"}";
  fs::path saved = fs::current_path();
  fs::current_path(dir);
  password_table t{};
  bool ok = passwords_load(&t, nullptr);
  fs::current_path(saved);
  EXPECT_TRUE(ok);
  EXPECT_EQ(entries(t), (std::map<std::string, std::string>{{"default", "pw"}}));
  password_table_free(&t);
}

}  // namespace
