#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <random>

#include "base/json/number.h"
#include "base/json/record.h"
#include "base/json/value.h"
#include "base/json/writer.h"

namespace orvela::json {
namespace {

// A record that uses every kind of field the codecs know.
struct Sample {
  std::string name;
  std::optional<std::string> hint;
  uint32_t count = 0;
  uint64_t big = 0;
  float score = 0;
  std::optional<double> x;
  std::vector<std::string> tags;
  std::vector<std::array<double, 2>> path;
  bool on = false;
};

}  // namespace

template <>
struct Record<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = std::make_tuple(
      field("name", &Sample::name), field("hint", &Sample::hint), field("count", &Sample::count),
      field("big", &Sample::big), field("score", &Sample::score), field("x", &Sample::x),
      field_or_empty("tags", &Sample::tags), field_or_empty("path", &Sample::path),
      field("on", &Sample::on));
};

namespace {

TEST(NumberLayout, ShortestDigitsOfEachWidth) {
  struct Case {
    double f64;
    const char* f64_text;
  };
  const Case f64_cases[] = {
      {0.0, "0.0"},          {-0.0, "-0.0"},      {412.0, "412.0"},    {0.7, "0.7"},
      {1e-7, "1e-7"},        {1e-5, "0.00001"},   {1e-6, "1e-6"},      {0.0001234, "0.0001234"},
      {1.5e20, "1.5e20"},    {1e16, "1e16"},      {1e15, "1000000000000000.0"},
      {123456.789, "123456.789"},                 {-2.5, "-2.5"},      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},    {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const Case& c : f64_cases) EXPECT_EQ(format_f64(c.f64), c.f64_text) << c.f64_text;

  struct Case32 {
    float f32;
    const char* text;
  };
  const Case32 f32_cases[] = {
      {0.7f, "0.7"},      {0.85f, "0.85"},          {412.0f, "412.0"}, {1e-7f, "1e-7"},
      {1e-6f, "0.000001"}, {1e13f, "1e13"},          {1e12f, "1000000000000.0"},
      {3.4028235e38f, "3.4028235e38"}, {-0.1f, "-0.1"}, {16777216.0f, "16777216.0"},
  };
  for (const Case32& c : f32_cases) EXPECT_EQ(format_f32(c.f32), c.text) << c.text;

  EXPECT_EQ(format_f64(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(format_f32(std::nanf("")), "null");
}

TEST(NumberLayout, FloatWidenedInBuiltObjects) {
  Object o;
  o.emplace("c", Value(0.7f));
  o.emplace("d", Value(0.7));
  EXPECT_EQ(to_compact(Value(o)), R"({"c":0.699999988079071,"d":0.7})");
}

TEST(Reader, SyntaxErrorsCarryLineAndColumn) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"{}\n  x", "trailing characters at line 2 column 3"},
      {"[\n1,\n\n  x]", "expected value at line 4 column 3"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Reader, ValuesAndEscapes) {
  auto r = parse(R"( {"b":[1,-2,3.5,true,null],"a":"\u00e9\ud83d\ude00\n\/"} )");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->find("a")->as_string(), "\xC3\xA9\xF0\x9F\x98\x80\n/");
  EXPECT_EQ(to_compact(*r), "{\"a\":\"é😀\\n/\",\"b\":[1,-2,3.5,true,null]}");
  EXPECT_TRUE(parse("18446744073709551615")->is_u64());
  EXPECT_EQ(parse("18446744073709551616")->as_number().type, Number::Type::F64);
  EXPECT_EQ(parse("-9223372036854775808")->as_i64(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(parse("-0")->as_number().type, Number::Type::F64);
  EXPECT_EQ(parse("1e-400")->as_double(), 0.0);
}

TEST(Reader, DeepNestingIsRefused) {
  std::string deep(200, '[');
  auto r = parse(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("recursion limit exceeded", 0), 0u) << r.error();
  std::string ok_depth = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse(ok_depth).ok());
}

TEST(Writer, PrettyAndCompactLayouts) {
  Value v = Object{{"list", Array{1, Array{}, Object{}}}, {"s", "q\"\\\x01"}, {"z", nullptr}};
  EXPECT_EQ(to_compact(v), R"({"list":[1,[],{}],"s":"q\"\\\u0001","z":null})");
  EXPECT_EQ(to_pretty(v),
            "{\n  \"list\": [\n    1,\n    [],\n    {}\n  ],\n  \"s\": \"q\\\"\\\\\\u0001\",\n  \"z\": null\n}");
  EXPECT_EQ(to_pretty(Value(Array{})), "[]");
}

// Keys in byte order, whatever order they were added in: bytes above 0x7F sort after ASCII, a
// key sorts before its extensions, and keys that share their first eight bytes are told apart.
TEST(ObjectTable, KeepsMembersSortedByKeyBytes) {
  const std::vector<std::string> sorted = {
      "", "a", std::string("a\0b", 3), "ab", "abcdefgh", "abcdefgh\x01", "abcdefghi", "abcdefgi",
      "b", "z", "\xC3\xA9", "\xF0\x9F\x98\x80"};
  std::vector<std::string> shuffled = sorted;
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    Object o;
    for (const std::string& k : shuffled) o.emplace(k, Value(k));
    std::vector<std::string> keys;
    for (const auto& [k, v] : o) {
      keys.push_back(k);
      EXPECT_EQ(v.as_string(), k);
    }
    EXPECT_EQ(keys, sorted);
    // The same from text, through the reader.
    Writer w(false);
    w.begin_object();
    for (const std::string& k : shuffled) {
      w.key(k);
      w.string(k);
    }
    w.end_object();
    auto parsed = parse(w.str());
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->as_object(), o);
    for (const std::string& k : sorted) ASSERT_NE(parsed->find(k), nullptr) << k;
    EXPECT_EQ(parsed->find("abcdefg"), nullptr);
    EXPECT_EQ(parsed->find("c"), nullptr);
  }
}

// The object behaves like the ordered map it replaces, checked against std::map over random
// operations (keys from a small set, so members are found, replaced and erased often).
TEST(ObjectTable, BehavesLikeAnOrderedMap) {
  std::mt19937 rng(99);
  const auto key = [&] {
    static const char* const kKeys[] = {"a", "b", "ab", "ba", "click_x", "click_y", "drag_to_x",
                                        "drag_to_y", "\xC3\xA9t\xC3\xA9", "z", "zz", "y"};
    return std::string(kKeys[rng() % std::size(kKeys)]);
  };
  for (int round = 0; round < 200; ++round) {
    Object o;
    std::map<std::string, int64_t> model;
    for (int op = 0; op < 40; ++op) {
      const std::string k = key();
      const int64_t v = static_cast<int64_t>(rng() % 1000);
      switch (rng() % 6) {
        case 0: {
          const bool inserted = o.emplace(k, Value(v)).second;
          EXPECT_EQ(inserted, model.emplace(k, v).second);
          break;
        }
        case 1: {
          const bool inserted = o.insert_or_assign(k, Value(v)).second;
          EXPECT_EQ(inserted, model.insert_or_assign(k, v).second);
          break;
        }
        case 2:
          o[k] = Value(v);
          model[k] = v;
          break;
        case 3: EXPECT_EQ(o.erase(k), model.erase(k)); break;
        case 4:
          if (!o.empty()) {
            const size_t at = rng() % o.size();
            auto it = model.begin();
            std::advance(it, static_cast<long>(at));
            model.erase(it);
            o.erase(o.begin() + at);
          }
          break;
        default: {
          Value holder(o);
          holder.set(k, Value(v));
          model[k] = v;
          o = holder.as_object();
        }
      }
      ASSERT_EQ(o.size(), model.size());
      auto it = model.begin();
      for (const auto& [mk, mv] : o) {
        ASSERT_EQ(mk, it->first);
        ASSERT_EQ(mv.as_i64(), it->second);
        ++it;
      }
      for (const auto& [mk, mv] : model) {
        ASSERT_TRUE(o.contains(mk));
        EXPECT_EQ(o.at(mk).as_i64(), mv);
      }
    }
  }
}

TEST(ObjectTable, RepeatedKeysAndCopies) {
  // Reading text: the last of repeated keys stays, also past the small sort buffer.
  EXPECT_EQ(to_compact(*parse(R"({"b":1,"a":2,"b":3,"a":4,"c":5})")), R"({"a":4,"b":3,"c":5})");
  std::string big = "{";
  for (int i = 199; i >= 0; --i) big += "\"k" + std::to_string(i % 100) + "\":" + std::to_string(i) + ",";
  big.back() = '}';
  auto parsed = parse(big);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const Object& o = parsed->as_object();
  ASSERT_EQ(o.size(), 100u);
  EXPECT_EQ(o.begin()->first, "k0");
  EXPECT_EQ(o.at("k0").as_u64(), 0u);    // "k0":100 came first, "k0":0 last
  EXPECT_EQ(o.at("k99").as_u64(), 99u);
  // Built from a list: the first of repeated keys stays, as std::map does.
  const Object listed{{"x", 1}, {"w", 2}, {"x", 3}};
  EXPECT_EQ(to_compact(Value(listed)), R"({"w":2,"x":1})");
  // Copies are deep; a moved-from object or value is empty.
  Object copy = listed;
  copy["w"] = "changed";
  EXPECT_EQ(listed.at("w").as_u64(), 2u);
  Object moved = std::move(copy);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.at("w").as_string(), "changed");
  Value v = Object{{"k", Array{"a", Object{{"n", nullptr}}}}};
  Value w = v;
  w.as_object()["k"].as_array().push_back(true);
  EXPECT_EQ(to_compact(v), R"({"k":["a",{"n":null}]})");
  EXPECT_EQ(to_compact(w), R"({"k":["a",{"n":null},true]})");
  Value taken = std::move(w);
  EXPECT_TRUE(w.is_null());  // NOLINT(bugprone-use-after-move)
  // A value can take the place of its own parent, by copy or by move.
  v = v.as_object().at("k");
  EXPECT_EQ(to_compact(v), R"(["a",{"n":null}])");
  v = std::move(v.as_array()[1]);
  EXPECT_EQ(to_compact(v), R"({"n":null})");
  EXPECT_EQ(taken.find("k")->as_array().size(), 3u);
}

TEST(ValueLayout, NumbersReadTheSame) {
  EXPECT_EQ(sizeof(Value), 16u);
  EXPECT_EQ(sizeof(Number), 16u);
  const Number u = parse("18446744073709551615")->as_number();
  EXPECT_EQ(u.type, Number::Type::U64);
  EXPECT_EQ(u.u, 18446744073709551615ull);
  const Number i = parse("-5")->as_number();
  EXPECT_EQ(i.type, Number::Type::I64);
  EXPECT_EQ(i.i, -5);
  const Number f = parse("2.5")->as_number();
  EXPECT_EQ(f.type, Number::Type::F64);
  EXPECT_EQ(f.f, 2.5);
  EXPECT_EQ(Value(int64_t{-5}).as_number(), i);
  EXPECT_EQ(Value(7u).as_i64(), 7);
  EXPECT_FALSE(Value(uint64_t{1} << 63).is_i64());
  EXPECT_EQ(Value(-3).as_double(), -3.0);
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value(true), Value(true));
  EXPECT_NE(Value(true), Value(false));
}

Sample make_sample() {
  Sample s;
  s.name = "n";
  s.count = 3;
  s.big = 18446744073709551615ull;
  s.score = 0.85f;
  s.x = 412.0;
  s.tags = {"a", "b"};
  s.path = {{1.5, 2.0}};
  s.on = true;
  return s;
}

TEST(RecordTable, WritesInDeclarationOrderAndReadsBack) {
  const Sample s = make_sample();
  const std::string compact = to_compact(s);
  EXPECT_EQ(compact,
            R"({"name":"n","hint":null,"count":3,"big":18446744073709551615,"score":0.85,"x":412.0,"tags":["a","b"],"path":[[1.5,2.0]],"on":true})");
  EXPECT_EQ(to_pretty(s),
            "{\n  \"name\": \"n\",\n  \"hint\": null,\n  \"count\": 3,\n  \"big\": 18446744073709551615,\n"
            "  \"score\": 0.85,\n  \"x\": 412.0,\n  \"tags\": [\n    \"a\",\n    \"b\"\n  ],\n"
            "  \"path\": [\n    [\n      1.5,\n      2.0\n    ]\n  ],\n  \"on\": true\n}");
  for (const std::string& text : {compact, to_pretty(s)}) {
    auto back = read<Sample>(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(to_compact(*back), compact);
  }
  // Conversion to a value sorts the keys and widens the 32-bit float.
  EXPECT_EQ(to_compact(to_value(s)),
            R"({"big":18446744073709551615,"count":3,"hint":null,"name":"n","on":true,"path":[[1.5,2.0]],"score":0.8500000238418579,"tags":["a","b"],"x":412.0})");
  auto from = from_value<Sample>(to_value(s));
  ASSERT_TRUE(from.ok()) << from.error();
  EXPECT_EQ(to_compact(*from), compact);
}

TEST(RecordTable, WritesWithSortedKeysWithoutBuildingAValue) {
  Sample s = make_sample();
  Writer w(false);
  write_sorted(w, s);
  EXPECT_EQ(w.take(),
            R"({"big":18446744073709551615,"count":3,"hint":null,"name":"n","on":true,"path":[[1.5,2.0]],"score":0.85,"tags":["a","b"],"x":412.0})");
}

TEST(RecordTable, MissingOptionalAndDefaultedFields) {
  auto r = read<Sample>(R"({"on":false,"score":1,"big":0,"count":0,"name":"x","extra":{"k":[1,{"z":null}]}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->hint.has_value());
  EXPECT_FALSE(r->x.has_value());
  EXPECT_TRUE(r->tags.empty());
  EXPECT_EQ(r->score, 1.0f);
  // Array form: the values in declaration order; defaulted fields may be left off at the end.
  auto a = read<Sample>(R"(["n",null,1,2,0.5,null,["t"],[],true])");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->tags, std::vector<std::string>{"t"});
}

TEST(RecordTable, ErrorTextsWithPositions) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"name":"n","big":1,"score":1,"on":true})", "missing field `count` at line 1 column 40"},
      {R"({"name":"n","name":"m"})", "duplicate field `name` at line 1 column 18"},
      // A repeated key is reported where its colon stands, after any white space.
      {R"({"name":"n", "name" :"m"})", "duplicate field `name` at line 1 column 20"},
      {"{\"name\":\"n\",\"name\"\n  :\"m\"}", "duplicate field `name` at line 2 column 2"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":"n","count":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 23"},
      {R"({"name":"n","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"name":"n","count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {R"({"name":"n","big":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 38"},
      {R"({"name":"n","tags":null})", "invalid type: null, expected a sequence at line 1 column 23"},
      {R"({"name":"n","tags":{}})", "invalid type: map, expected a sequence at line 1 column 19"},
      {R"({"name":"n","path":[[1]]})", "invalid length 1, expected a tuple of size 2 at line 1 column 23"},
      {R"({"name":"n","path":[[1,2,3]]})", "trailing characters at line 1 column 26"},
      {R"({"name":"n","path":[null]})", "invalid type: null, expected a tuple of size 2 at line 1 column 24"},
      {R"({"name":"n","path":[[null,1]]})", "invalid type: null, expected f64 at line 1 column 25"},
      {R"({"name":"n","on":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 22"},
      {R"("text")", "invalid type: string \"text\", expected struct Sample at line 1 column 6"},
      {R"(["n",null,1])", "invalid length 3, expected struct Sample with 9 elements at line 1 column 12"},
      {R"(["n",null,1,2,0.5,null])", "invalid length 6, expected struct Sample with 9 elements at line 1 column 23"},
      {R"(["n",null,1,2,0.5,null,[],[],true,1])", "trailing characters at line 1 column 35"},
      {"{\"name\":\"n\",\"count\":1,\"big\":1,\"score\":1,\"on\":true}\n{}", "trailing characters at line 2 column 1"},
  };
  for (const Case& c : cases) {
    auto r = read<Sample>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// The value of an unknown member is passed over as any valid JSON: numbers of any size, lone
// surrogate escapes and any depth of nesting are accepted there, while its syntax and the UTF-8 of
// its strings are still checked.
TEST(RecordTable, UnknownMembersAcceptAnyValidJson) {
  const auto doc = [](const std::string& value) {
    return R"({"u":)" + value + R"(,"name":"n","count":1,"big":1,"score":1,"on":true})";
  };
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string deep_objects = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += R"({"k":)";
    s += "null";
    for (int i = 0; i < 200; ++i) s += "}";
    return s;
  }();
  const std::vector<std::string> accepted = {
      "1e400", "-1e400", "123456789012345678901234567890.5e99999", R"("\udc00")", R"("\ud800")",
      R"("\ud800\u0041")", deep, deep_objects, R"({"k":[{},[],null,true,false,"s",-0.5e-3]})",
      R"({"\udfff":1})", "[]", "{}", " 0 ", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""};
  for (const std::string& value : accepted) {
    auto r = read<Sample>(doc(value));
    EXPECT_TRUE(r.ok()) << value << ": " << r.error();
  }

  struct Case {
    std::string value;
    std::string error;
  };
  const std::vector<Case> rejected = {
      {"[1,]", "expected value at line 1 column 9"},
      {R"({"a":1,})", "key must be a string at line 1 column 13"},
      {"1.}", "invalid number at line 1 column 8"},
      {"1e+}", "invalid number at line 1 column 9"},
      {"01", "invalid number at line 1 column 7"},
      {"-x", "invalid number at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {"[1 2]", "expected `,` or `]` at line 1 column 9"},
      {R"({"a" 1})", "expected `:` at line 1 column 11"},
      {"tru}", "expected ident at line 1 column 9"},
      {R"("\x")", "invalid escape at line 1 column 8"},
      {R"("\u12G4")", "invalid escape at line 1 column 11"},
      // Passed-over strings are UTF-8 like read ones: a document that reads is valid throughout.
      {"\"a\xC3(\"", "invalid unicode code point at line 1 column 8"},
      {"[\"\xED\xA0\x80\"]", "invalid unicode code point at line 1 column 8"},
      {"{\"\xFF\":1}", "invalid unicode code point at line 1 column 8"},
  };
  for (const Case& c : rejected) {
    auto r = read<Sample>(doc(c.value));
    ASSERT_FALSE(r.ok()) << c.value;
    EXPECT_EQ(r.error(), c.error) << c.value;
  }

  // Where a value is read rather than passed over, the same texts stay errors.
  EXPECT_EQ(parse("1e400").error(), "number out of range at line 1 column 5");
  EXPECT_EQ(read<Sample>(R"({"name":"\udc00"})").error(),
            "lone leading surrogate in hex escape at line 1 column 15");
  EXPECT_FALSE(parse(deep).ok());
  EXPECT_EQ(read<Sample>("{\"name\":\"a\xC3(\"}").error(),
            "invalid unicode code point at line 1 column 11");
}

TEST(RecordTable, ErrorsFromValuesHaveNoPosition) {
  auto v = parse(R"({"name":"n","count":-1,"big":1,"score":1,"on":true})");
  ASSERT_TRUE(v.ok());
  auto r = from_value<Sample>(*v);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid value: integer `-1`, expected u32");
  auto m = from_value<Sample>(*parse(R"({"name":"n"})"));
  EXPECT_EQ(m.error(), "missing field `count`");
  auto t = from_value<Sample>(Value(true));
  EXPECT_EQ(t.error(), "invalid type: boolean `true`, expected struct Sample");
}

// Random, mutated and truncated documents never crash or hang the reader: each gives a value or
// an error text.
TEST(Reader, MalformedInputAlwaysEndsInAValueOrAnError) {
  const std::string seed = to_pretty(make_sample());
  const std::string alphabet = "{}[]\",:0123456789.eE+-truefalsn \\u\n\t\x01\xC3\xA9\xFF";
  std::mt19937 rng(12345);
  for (size_t cut = 0; cut <= seed.size(); ++cut) {
    auto r = read<Sample>(seed.substr(0, cut));
    if (cut < seed.size()) {
      EXPECT_FALSE(r.ok());
    }
    (void)parse(seed.substr(0, cut));
  }
  for (int round = 0; round < 20000; ++round) {
    std::string doc = seed;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      const size_t pos = rng() % (doc.size() + 1);
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: doc.insert(doc.begin() + static_cast<long>(pos), c); break;
        case 1: if (pos < doc.size()) doc.erase(pos, 1 + rng() % 8); break;
        default: if (pos < doc.size()) doc[pos] = c;
      }
    }
    auto r = read<Sample>(doc);
    if (!r.ok()) {
      EXPECT_FALSE(r.error().empty());
    }
    auto p = parse(doc);
    if (!p.ok()) {
      EXPECT_NE(p.error().find(" at line "), std::string::npos);
    }
  }
  for (int round = 0; round < 5000; ++round) {
    std::string doc;
    const size_t len = rng() % 64;
    for (size_t i = 0; i < len; ++i) doc += alphabet[rng() % alphabet.size()];
    (void)parse(doc);
    (void)read<std::vector<Sample>>(doc);
  }
}

}  // namespace
}  // namespace orvela::json
