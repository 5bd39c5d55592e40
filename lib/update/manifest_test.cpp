/*
 * Checks parseManifest by rendering its result as one line of text and comparing that with tables
 * of documents and expected lines. Each document goes through outcome, which parses it and gives
 * either the rendered record or the error, and checkAll does this row by row. The tables cover
 * field names, case folding, repeated keys, null, integer range, wrong types, syntax and deep
 * nesting. Rows share no state, so they can be added or moved freely.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "core/format.h"
#include "tests/support/testutil.h"

namespace vh::update {
namespace {

// The non-empty fields of a record, in order, as key=value: a compact oracle for the table.
std::string render(const UpdateManifest& m) {
  // An expected text of "" means that each field still has its default value. A size of 0, an
  // empty text or an empty list given in the document looks just like an absent one.
  std::string out;
  auto add = [&](const std::string& name, const std::string& value) {
    if (!out.empty()) out += ' ';
    out += name + "=" + value;
  };
  // Quoting and escaping keep a line break or a quote inside a value apart from the layout of the
  // line.
  if (!m.Version.empty()) add("version", quoteEscaped(m.Version));
  if (!m.ReleaseDate.empty()) add("release_date", quoteEscaped(m.ReleaseDate));
  if (!m.Changelog.empty()) {
    std::string list;
    // The comma depends on the list built so far, not on an index. This works even for empty
    // elements, because each adds at least its two quotes: [null,"a",null] renders as ["","a",""].
    for (const auto& line : m.Changelog) list += (list.empty() ? "" : ",") + quoteEscaped(line);
    add("changelog", "[" + list + "]");
  }
  // Only the first pair spells out its type, and the others are built to match it. The second
  // member is a reference, so the assets are read in place. The order here fixes the order of the
  // output, whatever order the document used.
  for (const auto& [name, a] : {std::pair<std::string, const PlatformAsset&>{"windows", m.Windows},
                                {"android", m.Android},
                                {"macos", m.MacOS}}) {
    if (!a.Status.empty()) add(name + ".status", quoteEscaped(a.Status));
    if (!a.URL.empty()) add(name + ".url", quoteEscaped(a.URL));
    if (!a.SHA256.empty()) add(name + ".sha256", quoteEscaped(a.SHA256));
    // Only 0 is left out; a negative size such as -5 is printed.
    if (a.Size != 0) add(name + ".size_bytes", std::to_string(a.Size));
    std::string mirrors;
    for (const auto& url : a.Mirrors) mirrors += (mirrors.empty() ? "" : ",") + quoteEscaped(url);
    if (!a.Mirrors.empty()) add(name + ".mirrors", "[" + mirrors + "]");
  }
  // The default here is 100, not 0, so a share of 0 is printed while an absent one is not. A
  // document that states 100 renders like one without the key.
  if (m.RolloutPercent != 100) add("rollout_percent", std::to_string(m.RolloutPercent));
  if (!m.Withdrawn.empty()) {
    std::string list;
    for (const auto& v : m.Withdrawn) list += (list.empty() ? "" : ",") + quoteEscaped(v);
    add("withdrawn", "[" + list + "]");
  }
  return out;
}

// The rendered record, or "error: " and the message.
std::string outcome(std::string_view document) {
  // The view carries its length, so a document with a NUL byte or ill-formed UTF-8 reaches the
  // parser whole.
  auto parsed = parseManifest(vh::test::bytes(document));
  return parsed ? render(*parsed) : "error: " + parsed.error().message();
}

// The document is a std::string so that a row can hold a NUL byte.
struct Case {
  std::string document;
  std::string want;  // the rendered record, or "error: " and the beginning of the message
};

template <std::size_t N>
void checkAll(const Case (&cases)[N]) {
  for (const auto& c : cases) {
    const std::string got = outcome(c.document);
    // Errors are compared by their beginning, so a row may leave out the details at the end of a
    // message. A record must match in full, and an unexpected error fails such a row with its
    // message shown.
    if (c.want.starts_with("error: ")) {
      EXPECT_TRUE(got.starts_with(c.want)) << quoteEscaped(c.document) << "\n  got: " << got;
    } else {
      EXPECT_EQ(got, c.want) << quoteEscaped(c.document);
    }
  }
}

// Keys match in any ASCII case, but spaces count: "version " is unknown. Values are kept as
// written, so a sha256 of "AB" stays in upper case and a relative URL stays relative.
TEST(ParseManifest, Fields) {
  const Case cases[] = {
      {R"({"version":"0.9.1","release_date":"2024-05-01","changelog":["a","b"],
           "windows":{"status":"ok","url":"/u.zip","sha256":"AB","size_bytes":12},
           "android":{"status":"none"},"macos":{"url":"m"}})",
       R"(version="0.9.1" release_date="2024-05-01" changelog=["a","b"] windows.status="ok" )"
       R"(windows.url="/u.zip" windows.sha256="AB" windows.size_bytes=12 android.status="none" macos.url="m")"},
      {R"({"Version":"1","Windows":{"URL":"u","Sha256":"s","Size_Bytes":3}})",
       R"(version="1" windows.url="u" windows.sha256="s" windows.size_bytes=3)"},
      {R"({"VERSION":"2","RELEASE_DATE":"d","MacOS":{"STATUS":"x"}})",
       R"(version="2" release_date="d" macos.status="x")"},
      // Unknown keys are ignored whatever they hold, a known name nested inside them included.
      {R"({"notes":{"version":"x","a":[1,{"b":null},true]},"version":"1","n":1.5e300,"w":[[],{}]})", R"(version="1")"},
      {R"({"windows":{"extra":[1,{"url":2}],"url":"u","size":"9"}})", R"(windows.url="u")"},
      {R"({"release date":"x","releasedate":"y","version ":"z"})", ""},
      // Valid JSON the JSON reader alone would refuse: lone surrogates and numbers beyond the
      // double range, under keys we ignore.
      {R"({"n\ud800":"\udc00","x":["\ud800\u0041",{"\udbff":1e999}],"big":-1E+400,"version":"1"})", R"(version="1")"},
      {"{\"n\":1" + std::string(400, '0') + ",\"m\":[1e999,2],\"windows\":{\"size_bytes\":7}}", "windows.size_bytes=7"},
      // In a text they read as U+FFFD, like any other ill-formed text; a pair stays a pair and
      // an escaped backslash is no escape.
      {R"({"version":"a\ud800b","changelog":["\udc00","\ud83d\ude00\ud83d","\\ud800"]})",
       "version=\"a\uFFFDb\" changelog=[\"\uFFFD\",\"\U0001F600\uFFFD\",\"\\\\ud800\"]"},
      // Escapes and non-ASCII text come through decoded.
      {R"({"version":"1\u00e9\n\"","changelog":["\ud83d\ude00"]})",
       "version=\"1\u00e9\\n\\\"\" changelog=[\"\U0001F600\"]"},
      {"  \t\r\n{\"version\":\"1\"}\n\r\t  ", R"(version="1")"},
      {"{}", ""},
      {"null", ""},
      // A share read as written (rollout.h judges it); null or absent leaves every install.
      {R"({"version":"1","rollout_percent":25})", R"(version="1" rollout_percent=25)"},
      {R"({"Rollout_Percent":0,"rollout_percent":null})", "rollout_percent=0"},
      {R"({"windows":{"url":"/a.zip","Mirrors":["https://m1/a.zip","/m2/a.zip"]}})",
       R"(windows.url="/a.zip" windows.mirrors=["https://m1/a.zip","/m2/a.zip"])"},
      {R"({"version":"0.9.1","withdrawn":["0.9.2","v0.9.3"]})", R"(version="0.9.1" withdrawn=["0.9.2","v0.9.3"])"},
  };
  checkAll(cases);
}

// Folding goes one character to one character: U+017F counts as s, while the dotless and dotted i
// of U+0131 and U+0130 do not count as i. The second row spells its letters as JSON escapes, so
// keys must be compared after decoding. Error messages name the field by its plain key, not by the
// document's spelling.
TEST(ParseManifest, KeysFoldLikeUnicodeSimpleCaseFolding) {
  const Case cases[] = {
      {"{\"windows\":{\"\u017Fize_bytes\":5,\"\u017Ftatus\":\"a\",\"SHA256\":\"h\"}}",
       R"(windows.status="a" windows.sha256="h" windows.size_bytes=5)"},  // U+017F LONG S is an s
      {R"({"windows":{"\u017fize_byte\u017F":7}})", "windows.size_bytes=7"},
      {"{\"\u212Aversion\":\"1\",\"vers\u0131on\":\"2\",\"VERS\u0130ON\":\"3\"}", ""},  // no fold to ASCII
      {"{\"\u212A\":{\"\u212A\":1}}", ""},  // the KELVIN SIGN folds to k, which no key holds
      // A case-folded match obeys the type rules too.
      {"{\"\u017Fize_bytes\":1}", ""},  // only an asset has the size
      {"{\"windows\":{\"\u017FIZE_BYTES\":\"1\"}}",
       "error: manifest: windows.size_bytes: expected an integer, got a string"},
  };
  checkAll(cases);
}

// Repeats apply in document order, and spellings that differ only in case are the same key. Null
// depends on the kind of field: it leaves a text, a number or an asset as it was, but empties the
// changelog. Inside the changelog a null becomes an empty text.
TEST(ParseManifest, RepeatedKeysAndNull) {
  const Case cases[] = {
      {R"({"version":"1","version":"2"})", R"(version="2")"},
      {R"({"version":"1","Version":"2"})", R"(version="2")"},
      {R"({"Version":"1","version":null})", R"(version="1")"},  // null keeps the earlier value
      {R"({"windows":{"url":"a","sha256":"s","size_bytes":5},"windows":{"url":"b","size_bytes":null}})",
       R"(windows.url="b" windows.sha256="s" windows.size_bytes=5)"},  // merged field by field
      {R"({"windows":{"url":"a"},"WINDOWS":null,"windows":{}})", R"(windows.url="a")"},
      {R"({"windows":{"url":"a","url":"b","URL":"c"}})", R"(windows.url="c")"},
      {R"({"changelog":["a","b"],"changelog":["c"]})", R"(changelog=["c"])"},  // a list is replaced
      {R"({"changelog":["a","b"],"changelog":null})", ""},
      {R"({"changelog":["a"],"changelog":[]})", ""},
      {R"({"changelog":[null,"a",null]})", R"(changelog=["","a",""])"},
      {R"({"version":null,"release_date":null,"changelog":null,"windows":null,"macos":null,
           "android":{"status":null,"url":null,"sha256":null,"size_bytes":null}})",
       ""},
  };
  checkAll(cases);
}

// The spelling of the number counts, not just its value. 1.0 and 1e3 are whole numbers but are
// refused for their fraction or exponent, and -0 is accepted where -0.0 is not. The range runs
// from -9223372036854775808 to 9223372036854775807, and the rows test both ends and one step
// beyond each.
TEST(ParseManifest, SizeIsA64BitIntegerLiteral) {
  auto size = [](std::string_view literal) { return "{\"windows\":{\"size_bytes\":" + std::string(literal) + "}}"; };
  // The message repeats the number exactly as the document has it, even 1 followed by 400 zeros,
  // so a parser that kept only a double would fail here. The row for 01 does without this prefix,
  // because 01 is not a JSON number and fails as syntax.
  const std::string prefix = "error: manifest: windows.size_bytes: ";
  const Case cases[] = {
      {size("1024"), "windows.size_bytes=1024"},
      {size("-0"), ""},
      {size("0"), ""},
      {size("-5"), "windows.size_bytes=-5"},
      {size("9223372036854775807"), "windows.size_bytes=9223372036854775807"},
      {size("-9223372036854775808"), "windows.size_bytes=-9223372036854775808"},
      {size("9223372036854775808"), prefix + "9223372036854775808 is outside the signed 64-bit range"},
      {size("18446744073709551616"), prefix + "18446744073709551616 is outside the signed 64-bit range"},
      {size("-9223372036854775809"), prefix + "-9223372036854775809 is outside the signed 64-bit range"},
      {size("1" + std::string(400, '0')), prefix + "1" + std::string(400, '0') + " is outside the signed 64-bit range"},
      {size("1024.5"), prefix + "expected an integer, got 1024.5"},
      {size("1e3"), prefix + "expected an integer, got 1e3"},
      {size("1e999"), prefix + "expected an integer, got 1e999"},
      {size("-1.5E+400"), prefix + "expected an integer, got -1.5E+400"},
      {size("1.0"), prefix + "expected an integer, got 1.0"},
      {size("-0.0"), prefix + "expected an integer, got -0.0"},
      {size("\"1024\""), prefix + "expected an integer, got a string"},
      {size("true"), prefix + "expected an integer, got true"},
      {size("[]"), prefix + "expected an integer, got an array"},
      {size("{}"), prefix + "expected an integer, got an object"},
      {size("01"), "error: manifest: [json.exception.parse_error"},
  };
  checkAll(cases);
}

// One wrong type fails the parse even after good fields: a version of "1" followed by a false
// release_date gives an error and no record. The message gives the path to the value, with list
// elements counted from zero, so ["a",2] fails at changelog[1]. Numbers and booleans are quoted as
// written, while texts, arrays and objects are named by kind.
TEST(ParseManifest, WrongTypesRejectTheWholeDocument) {
  const Case cases[] = {
      {R"({"version":1})", "error: manifest: version: expected a string, got 1"},
      {R"({"version":"1","release_date":false})", "error: manifest: release_date: expected a string, got false"},
      {R"({"changelog":"a"})", "error: manifest: changelog: expected an array of strings, got a string"},
      {R"({"changelog":{}})", "error: manifest: changelog: expected an array of strings, got an object"},
      {R"({"changelog":["a",2]})", "error: manifest: changelog[1]: expected a string, got 2"},
      {R"({"changelog":[["a"]]})", "error: manifest: changelog[0]: expected a string, got an array"},
      {R"({"windows":"x"})", "error: manifest: windows: expected an object, got a string"},
      {R"({"windows":{"url":{}}})", "error: manifest: windows.url: expected a string, got an object"},
      {R"({"android":{"status":1}})", "error: manifest: android.status: expected a string, got 1"},
      {R"({"macos":[]})", "error: manifest: macos: expected an object, got an array"},
      {R"({"macos":{"sha256":-1.5e2}})", "error: manifest: macos.sha256: expected a string, got -1.5e2"},
      {"[]", "error: manifest: the document must be a JSON object or null, got an array"},
      {R"("{}")", "error: manifest: the document must be a JSON object or null, got a string"},
      {"12", "error: manifest: the document must be a JSON object or null, got 12"},
      {"1e999", "error: manifest: the document must be a JSON object or null, got 1e999"},
      {R"({"version":1e999})", "error: manifest: version: expected a string, got 1e999"},
      {"false", "error: manifest: the document must be a JSON object or null, got false"},
      {R"({"rollout_percent":"25"})", "error: manifest: rollout_percent: expected an integer, got a string"},
      {R"({"rollout_percent":12.5})", "error: manifest: rollout_percent: expected an integer, got 12.5"},
      {R"({"windows":{"mirrors":"https://m1/a.zip"}})",
       "error: manifest: windows.mirrors: expected an array of strings, got a string"},
      {R"({"withdrawn":"0.9.2"})", "error: manifest: withdrawn: expected an array of strings, got a string"},
      {R"({"withdrawn":[0.9]})", "error: manifest: withdrawn[0]: expected a string, got 0.9"},
  };
  checkAll(cases);
}

TEST(ParseManifest, ExactlyOneJsonValue) {
  using namespace std::string_literals;
  // Stops before the line number, so these rows fix the kind of error but not the position
  // reported.
  const std::string syntax = "error: manifest: [json.exception.parse_error.101] parse error at line ";
  // The s suffix keeps the NUL bytes, which would otherwise end the text. Offsets count from zero:
  // {"version":"1"} takes 15 bytes, so a NUL right after it is at offset 15.
  const Case cases[] = {
      {"\xef\xbb\xbf{}", "error: manifest: a byte-order mark before the JSON value is not allowed"},
      {" \xef\xbb\xbf{}", syntax},
      {R"({"version":"1"} x)", syntax},
      {R"({"version":"1"}{})", syntax},
      {R"({"version":"1"} null)", syntax},
      {"{\"version\":\"1\"}\0junk"s, "error: manifest: NUL byte at offset 15"},
      {"{\"version\":\"1\"}\0"s, "error: manifest: NUL byte at offset 15"},
      {"\0"s, "error: manifest: NUL byte at offset 0"},
      {"", syntax},
      {" \n ", syntax},
      {"\f{}", syntax},  // only JSON's own white space
      {"\u00a0{}", syntax},
      {"{}\u3000", syntax},
      {R"({"version":"1",})", syntax},
      {R"({'version':'1'})", syntax},
      {R"({"version":"1")", syntax},
      {"{\"version\":\"\xff\"}", syntax},  // ill-formed UTF-8
      {"{\"version\":\"a\tb\"}", syntax},  // unescaped control character
      // Only what is valid JSON is made readable.
      {R"({"x":01e999})", syntax},
      {R"({"x":1e999e1})", "error: manifest: [json.exception.out_of_range.406] number overflow parsing '1e999'"},
      {R"({"x":"\ud800)", syntax},
      {R"({"x":"\ud80"})", syntax},
  };
  checkAll(cases);
}

TEST(ParseManifest, DeepNestingInIgnoredValues) {
  // A reader that recursed once per level could run out of stack at this depth.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The version follows the nested value, so skipping has to end at exactly the matching bracket.
  EXPECT_EQ(outcome("{\"x\":" + deep + ",\"version\":\"1\"}"), R"(version="1")");
  // These brackets are never closed, yet the error is about the type: the first one already shows
  // that the document is an array.
  EXPECT_TRUE(outcome(std::string(100000, '[')).starts_with("error: manifest: the document must be"));
  // A key is due after a brace, so a second brace is a syntax error. An ignored value must still
  // be valid JSON.
  EXPECT_TRUE(outcome("{\"x\":" + std::string(100000, '{')).starts_with("error: manifest: [json.exception"));
}

}  // namespace
}  // namespace vh::update
