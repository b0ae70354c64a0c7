// Reading and writing the vault's records: the rules every reader of the format must share.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "temp_dir.hpp"
#include "test_os.hpp"
#include "vault/item.hpp"
#include "vault/records.hpp"
#include "vault/vault_file.hpp"

namespace kestrune::vault {
namespace {

// A vault text with one item whose `version` is given as raw JSON.
std::string vault_with_version(const std::string& version) {
  return R"({"salt_b64":"s","wrapped_dek":{"nonce_b64":"n","ciphertext_b64":"c"},"items":[{"id":"a","version":)" +
         version + R"(,"nonce_b64":"n","ciphertext_b64":"c"}]})";
}

TEST(VaultRecords, ReadsKeysInAnyOrderAndSkipsUnknownKeysAtEveryLevel) {
  auto vault = parse_vault(R"( {
    "items": [{"ciphertext_b64": "c", "extra": [1, {"x": null}], "version": 7, "nonce_b64": "n", "id": "a"}],
    "comment": "ignored",
    "wrapped_dek": {"ciphertext_b64": "wc", "v": 2, "nonce_b64": "wn"},
    "salt_b64": "s"
  } )");
  ASSERT_TRUE(vault.has_value()) << vault.error();
  EXPECT_EQ(vault->salt_b64, "s");
  EXPECT_EQ(vault->wrapped_dek, (WrappedDek{"wn", "wc"}));
  ASSERT_EQ(vault->items.size(), 1u);
  EXPECT_EQ(vault->items[0], (EncryptedItem{"a", 7, "n", "c"}));
}

TEST(VaultRecords, KeepsEmptyItemsAndDuplicateIdsInFileOrder) {
  auto empty = parse_vault(R"({"salt_b64":"s","wrapped_dek":{"nonce_b64":"n","ciphertext_b64":"c"},"items":[]})");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->items.empty());

  auto twice = parse_vault(R"({"salt_b64":"s","wrapped_dek":{"nonce_b64":"n","ciphertext_b64":"c"},"items":[
      {"id":"a","version":1,"nonce_b64":"1","ciphertext_b64":"c"},
      {"id":"a","version":2,"nonce_b64":"2","ciphertext_b64":"c"}]})");
  ASSERT_TRUE(twice.has_value()) << twice.error();
  ASSERT_EQ(twice->items.size(), 2u);
  EXPECT_EQ(twice->items[0].nonce_b64, "1");
  EXPECT_EQ(twice->items[1].nonce_b64, "2");
}

TEST(VaultRecords, VersionMustBeAnUnsigned32BitInteger) {
  const std::pair<std::string, bool> cases[] = {
      {"0", true},      {"1", true},     {"2", true},     {"4294967295", true},
      {"1.0", false},   {"1e0", false},  {"-1", false},   {"4294967296", false},
      {"\"1\"", false}, {"null", false}, {"true", false}, {"18446744073709551616", false},
  };
  for (const auto& [version, ok] : cases) {
    auto vault = parse_vault(vault_with_version(version));
    EXPECT_EQ(vault.has_value(), ok) << version << (vault ? "" : ": " + vault.error());
    if (!vault) {
      EXPECT_NE(vault.error().find("u32"), std::string::npos) << version << ": " << vault.error();
    }
  }
}

TEST(VaultRecords, ErrorsNameTheKeyAndThePlace) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"wrapped_dek":{"nonce_b64":"n","ciphertext_b64":"c"},"items":[]})",
       "missing field `salt_b64` at line 1 column 65"},
      {R"({"salt_b64":"s","salt_b64":"t","wrapped_dek":{"nonce_b64":"n","ciphertext_b64":"c"},"items":[]})",
       "duplicate field `salt_b64`"},
      {R"({"salt_b64":"s","wrapped_dek":{"nonce_b64":"n"},"items":[]})", "missing field `ciphertext_b64`"},
      {R"({"salt_b64":"s","wrapped_dek":{"nonce_b64":"n","ciphertext_b64":"c"},"items":[{"id":"a","version":1,"nonce_b64":"n"}]})",
       "missing field `ciphertext_b64`"},
      {R"({"salt_b64":5,"wrapped_dek":{"nonce_b64":"n","ciphertext_b64":"c"},"items":[]})",
       "invalid type: integer, expected a string"},
      {R"({"salt_b64":"s","wrapped_dek":"x","items":[]})", "expected struct WrappedDek"},
      {R"({"salt_b64":"s","wrapped_dek":{"nonce_b64":"n","ciphertext_b64":"c"},"items":{}})", "expected a sequence"},
      {R"({"salt_b64":"s","wrapped_dek":{"nonce_b64":"n","ciphertext_b64":"c"},"items":[]} x)",
       "expected end of input"},
      {"\xEF\xBB\xBF"
       R"({"salt_b64":"s","wrapped_dek":{"nonce_b64":"n","ciphertext_b64":"c"},"items":[]})",
       "line 1"},
      {"[]", "invalid length 0, expected struct Vault with 3 elements"},
      {R"(["s",["n","c"],[["a",1,"n"]]])", "invalid length 3, expected struct EncryptedItem with 4 elements"},
      {R"(["s",["n"],[]])", "invalid length 1, expected struct WrappedDek with 2 elements"},
      {R"(["s",["n","c"],[],1])", "invalid length 4, expected struct Vault with 3 elements"},
      {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded"},
  };
  for (const auto& [text, expected] : cases) {
    auto vault = parse_vault(text);
    ASSERT_FALSE(vault.has_value()) << "accepted " << text;
    EXPECT_NE(vault.error().find(expected), std::string::npos) << text << "\n  gave: " << vault.error();
    EXPECT_NE(vault.error().find(" at line "), std::string::npos) << vault.error();
  }
}

// A vault whose strings are plain is read by position, any other by the JSON reader: on every text
// near a real vault (a byte changed, cut, or put in), both ways give the same vault or the same
// error.
TEST(VaultRecords, ReadByPositionOrAsJsonEveryTextGivesTheSameVaultOrError) {
  Vault vault{"c2FsdHNhbHRzYWx0c2FsdA==", {"bm9uY2U=", "Y2lwaGVy"}, {}};
  for (int n = 0; n < 4; ++n)
    vault.items.push_back({"id-" + std::to_string(n), 1, "bm9uY2U" + std::to_string(n), "Y2lw"});
  const std::string written = vault_to_text(vault);
  const auto as_json = [](std::string_view text) { return json::read_document<Vault>(text, read_vault); };
  ASSERT_EQ(as_json(written), vault);

  // Near the written form where a position reader goes wrong: numbers JSON forbids or that do not
  // fit, white space of every kind, escapes, members unknown, missing or twice.
  std::vector<std::string> texts;
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = written;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  for (const char* version : {"01", "00", "1.0", "1e0", "-1", "4294967296", "4294967295", "0", " 1", "1 "}) {
    texts.push_back(replaced("\"version\": 1", std::string("\"version\": ") + version));
  }
  for (const char* space : {"\t", "\r\n", "\f", "\v", ""}) texts.push_back(replaced("\n  ", space));
  texts.push_back(replaced("Y2lw", "Y2\\u0069w"));
  texts.push_back(replaced("\"id-0\"", "\"id-0\", \"note\": [1, {}]"));
  texts.push_back(replaced("\"id\": \"id-0\",", ""));
  texts.push_back(replaced("\"id\": \"id-0\",", "\"id\": \"id-0\", \"id\": \"x\","));
  texts.push_back(written + " x");
  std::mt19937 random(41);
  constexpr std::string_view kBytes = " \t\n\"\\{}[],:0123456789-.eE+truefalsnul\x01\xc3\xa9xyz";
  for (int round = 0; round < 4000; ++round) {
    std::string text = written;
    for (int edit = 0; edit <= static_cast<int>(random() % 3); ++edit) {
      const std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = kBytes[random() % kBytes.size()]; break;
        case 1: text.erase(at, 1 + random() % 3); break;
        default: text.insert(at, 1, kBytes[random() % kBytes.size()]);
      }
      if (text.empty()) text = "{";
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const auto read = parse_vault(text);
    const auto expected = as_json(text);
    ASSERT_EQ(read.has_value(), expected.has_value()) << text;
    if (expected) {
      EXPECT_EQ(*read, *expected) << text;
    } else {
      EXPECT_EQ(read.error(), expected.error()) << text;
    }
  }
}

TEST(VaultRecords, ReadsTheArrayFormInDeclaredOrder) {
  auto vault = parse_vault(
      R"(["s",["n","c"],[["a",1,"in","ic"],{"id":"b","version":1,"nonce_b64":"bn","ciphertext_b64":"bc"}]])");
  ASSERT_TRUE(vault.has_value()) << vault.error();
  EXPECT_EQ(vault->salt_b64, "s");
  EXPECT_EQ(vault->wrapped_dek, (WrappedDek{"n", "c"}));
  ASSERT_EQ(vault->items.size(), 2u);
  EXPECT_EQ(vault->items[0], (EncryptedItem{"a", 1, "in", "ic"}));
  EXPECT_EQ(vault->items[1], (EncryptedItem{"b", 1, "bn", "bc"}));

  auto agent_key = parse_agent_key_file(R"(["s",["n","c"]])");
  ASSERT_TRUE(agent_key.has_value()) << agent_key.error();
  EXPECT_EQ(*agent_key, AgentKeyDocument(AgentKeyFile{"s", {"n", "c"}}));
  auto short_agent_key = parse_agent_key_file(R"(["s"])");
  ASSERT_FALSE(short_agent_key.has_value());
  EXPECT_NE(short_agent_key.error().find("invalid length 1, expected struct AgentKeyFile with 2 elements"),
            std::string::npos)
      << short_agent_key.error();
}

TEST(VaultRecords, WritesThePrettyFormInDeclaredOrder) {
  Vault vault{"salt", {"dn", "dc"}, {}};
  EXPECT_EQ(vault_to_text(vault),
            "{\n"
            "  \"salt_b64\": \"salt\",\n"
            "  \"wrapped_dek\": {\n"
            "    \"nonce_b64\": \"dn\",\n"
            "    \"ciphertext_b64\": \"dc\"\n"
            "  },\n"
            "  \"items\": []\n"
            "}");
  vault.items = {{"id-1", 1, "n1", "c1"}, {"id-2", 4294967295u, "n2", "c2"}};
  const std::string text = vault_to_text(vault);
  EXPECT_EQ(text,
            "{\n"
            "  \"salt_b64\": \"salt\",\n"
            "  \"wrapped_dek\": {\n"
            "    \"nonce_b64\": \"dn\",\n"
            "    \"ciphertext_b64\": \"dc\"\n"
            "  },\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"id\": \"id-1\",\n"
            "      \"version\": 1,\n"
            "      \"nonce_b64\": \"n1\",\n"
            "      \"ciphertext_b64\": \"c1\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"id-2\",\n"
            "      \"version\": 4294967295,\n"
            "      \"nonce_b64\": \"n2\",\n"
            "      \"ciphertext_b64\": \"c2\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(parse_vault(text), vault);
}

// The agent key file in its two forms. Without `kind` it is read exactly as it always was (array
// form and texts included); with one, the kind decides.
TEST(AgentKeyFileForms, KindDecidesTheFormAndEveryErrorIsNamed) {
  using Expected = std::variant<AgentKeyDocument, std::string>;
  const std::pair<std::string, Expected> cases[] = {
      {R"({"wrapped_dek":{"nonce_b64":"n","ciphertext_b64":"c"},"salt_b64":"s","x":1})", AgentKeyFile{"s", {"n", "c"}}},
      {R"({"kind":"sealed-v1","salt_b64":"s","public_key_b64":"p"})", SealedAgentKeyFile{"s", "p"}},
      {R"({"public_key_b64":"p","extra":[true],"salt_b64":"s","kind":"sealed-v1"})", SealedAgentKeyFile{"s", "p"}},
      // A sealed file that also carries a wrapped data key is still sealed: the kind decides.
      {R"({"kind":"sealed-v1","salt_b64":"s","public_key_b64":"p","wrapped_dek":{"nonce_b64":"n","ciphertext_b64":"c"}})",
       SealedAgentKeyFile{"s", "p"}},
      {R"({"kind":"sealed-v2","salt_b64":"s","public_key_b64":"p"})", "unknown kind sealed-v2"},
      {R"({"kind":"","salt_b64":"s","wrapped_dek":{"nonce_b64":"n","ciphertext_b64":"c"}})", "unknown kind "},
      {R"({"kind":"Sealed-V1"})", "unknown kind Sealed-V1"},
      {R"({"kind":1,"salt_b64":"s","public_key_b64":"p"})",
       "invalid type: integer, expected a string at line 1 column 9"},
      {R"({"kind":null,"salt_b64":"s","public_key_b64":"p"})",
       "invalid type: null, expected a string at line 1 column 12"},
      {R"({"kind":"sealed-v1","salt_b64":"s"})", "missing field `public_key_b64` at line 1 column 35"},
      {R"({"kind":"sealed-v1","public_key_b64":"p"})", "missing field `salt_b64` at line 1 column 41"},
      {R"({"kind":"sealed-v1","salt_b64":"s","public_key_b64":7})",
       "invalid type: integer, expected a string at line 1 column 53"},
      {R"({"kind":"sealed-v1","kind":"sealed-v1","salt_b64":"s","public_key_b64":"p"})", "duplicate field `kind`"},
      // Without a kind, the texts of the first form, unchanged.
      {"{}", "missing field `salt_b64` at line 1 column 2"},
      {R"({"salt_b64":"s","public_key_b64":"p"})", "missing field `wrapped_dek` at line 1 column 37"},
      {R"(["sealed-v1","s","p"])",
       "invalid length 3, expected struct AgentKeyFile with 2 elements at line 1 column 21"},
  };
  for (const auto& [text, expected] : cases) {
    const auto read = parse_agent_key_file(text);
    if (const auto* document = std::get_if<AgentKeyDocument>(&expected)) {
      ASSERT_TRUE(read.has_value()) << text << "\n  gave: " << read.error();
      EXPECT_EQ(*read, *document) << text;
    } else {
      ASSERT_FALSE(read.has_value()) << "accepted " << text;
      const std::string& message = std::get<std::string>(expected);
      // Errors without a place are whole texts; placed ones begin with the message and name the place.
      if (message.find(" at line ") == std::string::npos && !message.starts_with("duplicate")) {
        EXPECT_EQ(read.error(), message) << text;
      } else {
        EXPECT_TRUE(read.error().starts_with(message)) << text << "\n  gave: " << read.error();
      }
    }
  }
}

TEST(AgentKeyFileForms, WritesBothFormsPrettyInDeclaredOrder) {
  const SealedAgentKeyFile sealed{"AAECAwQFBgcICQoLDA0ODw==", "cHVibGlj"};
  const std::string text = agent_key_file_to_text(sealed);
  EXPECT_EQ(text,
            "{\n"
            "  \"kind\": \"sealed-v1\",\n"
            "  \"salt_b64\": \"AAECAwQFBgcICQoLDA0ODw==\",\n"
            "  \"public_key_b64\": \"cHVibGlj\"\n"
            "}");
  EXPECT_EQ(parse_agent_key_file(text), AgentKeyDocument(sealed));

  const AgentKeyFile wrapped{"s", {"n", "c"}};
  EXPECT_EQ(agent_key_file_to_text(wrapped),
            "{\n"
            "  \"salt_b64\": \"s\",\n"
            "  \"wrapped_dek\": {\n"
            "    \"nonce_b64\": \"n\",\n"
            "    \"ciphertext_b64\": \"c\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(parse_agent_key_file(agent_key_file_to_text(wrapped)), AgentKeyDocument(wrapped));
}

TEST(Item, WritesCompactJsonOfNineKeysInDeclaredOrder) {
  Item item = new_item("id-é", "T \"q\"");
  EXPECT_EQ(item_to_json(item),
            R"({"id":"id-é","title":"T \"q\"","username":"","password":"","url":"","notes":"","updated_at":"",)"
            R"("favorite":false,"agent_allow":false})");
  item.username = "u";
  item.password = "p\n";
  item.url = "example.com";
  item.notes = "n";
  item.updated_at = "2024";
  item.favorite = true;
  item.agent_allow = true;
  EXPECT_EQ(item_to_json(item),
            R"({"id":"id-é","title":"T \"q\"","username":"u","password":"p\n","url":"example.com","notes":"n",)"
            R"("updated_at":"2024","favorite":true,"agent_allow":true})");
  EXPECT_EQ(item_from_json(item_to_json(item)), item);
}

TEST(Item, FlagsDefaultToFalseButNullIsRejected) {
  auto item = item_from_json(
      R"({"agent_allow_x":true,"updated_at":"","notes":"","url":"","password":"p","username":"u","title":"t","id":"i"})");
  ASSERT_TRUE(item.has_value()) << item.error();
  EXPECT_FALSE(item->favorite);
  EXPECT_FALSE(item->agent_allow);

  auto null_flag = item_from_json(
      R"({"id":"i","title":"t","username":"u","password":"p","url":"","notes":"","updated_at":"","agent_allow":null})");
  ASSERT_FALSE(null_flag.has_value());
  EXPECT_NE(null_flag.error().find("invalid type: null, expected a boolean"), std::string::npos) << null_flag.error();

  auto missing_url =
      item_from_json(R"({"id":"i","title":"t","username":"u","password":"p","notes":"","updated_at":""})");
  ASSERT_FALSE(missing_url.has_value());
  EXPECT_NE(missing_url.error().find("missing field `url`"), std::string::npos) << missing_url.error();
}

TEST(Item, ArrayFormTakesSevenToNineValues) {
  auto seven = item_from_json(R"(["i","t","u","p","w","n","d"])");
  ASSERT_TRUE(seven.has_value()) << seven.error();
  EXPECT_EQ(seven->updated_at, "d");
  EXPECT_FALSE(seven->favorite);
  EXPECT_FALSE(seven->agent_allow);

  auto nine = item_from_json(R"(["i","t","u","p","w","n","d",true,true])");
  ASSERT_TRUE(nine.has_value()) << nine.error();
  EXPECT_TRUE(nine->favorite);
  EXPECT_TRUE(nine->agent_allow);

  for (const char* text : {R"(["i","t","u","p","w","n"])", R"(["i","t","u","p","w","n","d",true,true,1])"}) {
    auto item = item_from_json(text);
    ASSERT_FALSE(item.has_value()) << text;
    EXPECT_NE(item.error().find("expected struct Item with 9 elements"), std::string::npos) << item.error();
  }
  EXPECT_NE(item_from_json(R"(["i","t","u","p","w","n"])").error().find("invalid length 6,"), std::string::npos);
}

// The owner's rules for agents live in the payload as an object, so later rules fit beside these:
// written only when set, read with unknown members skipped, and wrong types refused as any field's.
// The reader by position (what the title index reads every item with) takes the rule as the full
// reader does, or leaves the payload to it: a run-only item never reads as an open one.
TEST(Item, AgentPolicyIsAnObjectWrittenOnlyWhenSet) {
  Item item = new_item("i", "t");
  item.agent_policy.run_only = true;
  const std::string text = item_to_json(item);
  EXPECT_TRUE(text.ends_with(R"("agent_allow":false,"agent_policy":{"run_only":true}})")) << text;
  EXPECT_EQ(item_from_json(text), item);
  item.agent_policy.agents = std::vector<std::string>{"ed", "bo"};
  const std::string listed = item_to_json(item);
  EXPECT_TRUE(listed.ends_with(R"("agent_policy":{"run_only":true,"agents":["ed","bo"]}})")) << listed;
  EXPECT_EQ(item_from_json(listed), item);
  ASSERT_TRUE(plain_item_fields(listed).has_value());
  EXPECT_EQ(plain_item_fields(listed)->agent_policy, item.agent_policy);
  item.agent_policy = {.run_only = false, .agents = std::vector<std::string>{}};
  EXPECT_TRUE(item_to_json(item).ends_with(R"("agent_policy":{"agents":[]}})")) << "an empty list is not no list";

  const std::string base = R"({"id":"i","title":"t","username":"u","password":"p","url":"","notes":"","updated_at":"")";
  using Agents = std::optional<std::vector<std::string>>;
  struct Case {
    std::string policy;            // the member as written after the base keys
    std::optional<bool> run_only;  // nothing: refused
    std::string error;
    Agents agents = std::nullopt;
    bool by_position = false;  // read by the reader by position itself, not left to the full reader
  };
  for (const Case& c : std::vector<Case>{
           {"", false, "", std::nullopt, true},
           {R"(,"agent_policy":{})", false, "", std::nullopt, true},
           {R"(,"agent_policy":{"run_only":false})", false, "", std::nullopt, true},
           {R"(,"agent_policy" : { "run_only" : true } )", true, "", std::nullopt, true},
           {R"(,"agent_policy":{"agents":["ed","bo"],"run_only":true})", true, "", Agents{{"ed", "bo"}}, true},
           {R"(,"agent_policy":{"agents":["ed"],"run_only":true,"later":{"x":1}})", true, "", Agents{{"ed"}}},
           {R"(,"agent_policy":{"agents":[]})", false, "", Agents{std::vector<std::string>{}}, true},
           {R"(,"agent_policy":{"agents":"ed"})", std::nullopt, "invalid type: string, expected a sequence"},
           {R"(,"agent_policy":{"agents":["ed",1]})", std::nullopt, "invalid type: integer"},
           {R"(,"agent_policy":{"agents":null})", std::nullopt, "invalid type: null"},
           {R"(,"agent_policy":{"run_only":true},"agent_policy":{})", std::nullopt, "duplicate field"},
           {R"(,"agent_policy":{"run_only":"yes"})", std::nullopt, "invalid type: string, expected a boolean"},
           {R"(,"agent_policy":{"run_only":null})", std::nullopt, "invalid type: null, expected a boolean"},
           {R"(,"agent_policy":[true])", std::nullopt, "expected struct AgentPolicy"},
           {R"(,"agent_policy":true)", std::nullopt, "expected struct AgentPolicy"},
       }) {
    const std::string payload = base + c.policy + "}";
    auto read = item_from_json(payload);
    const auto plain = plain_item_fields(payload);
    EXPECT_EQ(plain.has_value(), c.by_position) << c.policy;
    if (!c.run_only) {
      ASSERT_FALSE(read.has_value()) << c.policy;
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.policy << ": " << read.error();
      continue;
    }
    ASSERT_TRUE(read.has_value()) << c.policy << ": " << read.error();
    EXPECT_EQ(read->agent_policy.run_only, *c.run_only) << c.policy;
    EXPECT_EQ(read->agent_policy.agents, c.agents) << c.policy;
    if (plain) {
      EXPECT_EQ(plain->agent_policy.run_only, *c.run_only) << c.policy;
      EXPECT_EQ(plain->agent_policy.agents, c.agents) << c.policy;
    }
  }
  // The array form has nine places and no room for it: read as it always was.
  EXPECT_TRUE(item_from_json(R"(["i","t","u","p","w","n","d",true,true])")->agent_policy.is_default());
}

TEST(Item, RejectsTrailingText) {
  EXPECT_FALSE(item_from_json(R"(["i","t","u","p","w","n","d"]])").has_value());
  EXPECT_FALSE(item_from_json(R"(["i","t","u","p","w","n","d"] 1)").has_value());
  EXPECT_TRUE(item_from_json(" \r\n\t[\"i\",\"t\",\"u\",\"p\",\"w\",\"n\",\"d\"] \n").has_value());
}

TEST(VaultFile, ReadErrorsCarryTheirPrefix) {
  testing::TempDir dir;
  auto missing = read_vault_file(dir.file("absent.json"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("read vault: ")) << missing.error();
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();

  dir.write("latin1.json", "{\"salt_b64\":\"\xe9\"}");
  // The file is named between the prefix and the system's text.
  EXPECT_EQ(read_vault_file(dir.file("latin1.json")).error(),
            "read vault: " + dir.file("latin1.json") + ": stream did not contain valid UTF-8");

  dir.write(
      "bom.json",
      "\xEF\xBB\xBF{\"salt_b64\":\"s\",\"wrapped_dek\":{\"nonce_b64\":\"n\",\"ciphertext_b64\":\"c\"},\"items\":[]}");
  auto bom = read_vault_file(dir.file("bom.json"));
  ASSERT_FALSE(bom.has_value());
  EXPECT_TRUE(bom.error().starts_with("parse vault: ")) << bom.error();

  dir.write("fraction.json", vault_with_version("1.0"));
  auto fraction = read_vault_file(dir.file("fraction.json"));
  ASSERT_FALSE(fraction.has_value());
  EXPECT_TRUE(fraction.error().starts_with("parse vault: invalid type: floating point, expected u32 at line 1"))
      << fraction.error();
}

// A large vault is read a piece at a time, and its salt told as soon as it is read: the same
// vault as the whole text gives, also when the file turns out not to be plain far into it (read
// again whole), and the salt told once either way.
TEST(VaultFile, ALargeVaultIsReadAPieceAtATimeAndItsSaltToldFirst) {
  testing::TempDir dir;
  Vault vault{"c2FsdHNhbHRzYWx0c2FsdA==", {"bm9uY2U=", "Y2lwaGVy"}, {}};
  for (int n = 0; n < 6000; ++n)
    vault.items.push_back({"id-" + std::to_string(n), 1, "bm9uY2U=", std::string(400, 'Q')});
  const std::string written = vault_to_text(vault);
  ASSERT_GT(written.size(), 2u << 20) << "more than one piece";
  std::string escaped_late = written;
  escaped_late.replace(escaped_late.rfind("QQQQ"), 1, "\\u0051");  // the same vault, not plain at its end
  for (const auto& [what, text] : {std::pair{"plain", written}, std::pair{"an escape at the end", escaped_late}}) {
    SCOPED_TRACE(what);
    dir.write("v.json", text);
    std::vector<std::string> told;
    const auto read = read_vault_file(dir.file("v.json"), [&](std::string_view salt) { told.emplace_back(salt); });
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, vault);
    EXPECT_EQ(told, std::vector<std::string>{vault.salt_b64});
  }
}

TEST(VaultFile, WritesOwnerOnlyAndReadsBackTheSameVault) {
  testing::TempDir dir;
  const Vault vault{"salt", {"dn", "dc"}, {{"id-1", 1, "n1", "c1"}}};
  ASSERT_TRUE(write_vault_file(dir.file("v.json"), vault).has_value());
  EXPECT_EQ(read_vault_file(dir.file("v.json")), vault);
  EXPECT_EQ(dir.read("v.json"), vault_to_text(vault));

  auto failed = write_vault_file(dir.file("no-such-dir/v.json"), vault);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("write: ")) << failed.error();
  if (const auto why = testing::owner_only_unverifiable()) GTEST_SKIP() << *why;
  EXPECT_EQ(testing::not_owner_only(dir.file("v.json")), std::nullopt);
}

}  // namespace
}  // namespace kestrune::vault
