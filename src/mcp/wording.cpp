#include "mcp/wording.hpp"

#include "json/writer.hpp"
#include "kestrune_version.hpp"
#include "mcp/protocol.hpp"

namespace kestrune::mcp {
namespace {

using json::Value;
using policy::Outcome;

constexpr std::string_view kProgramName = "kestrune-mcp";
constexpr std::string_view kServerInfoKey = "io.modelcontextprotocol/serverInfo";
// How long a client may keep the tool list: it never changes while a server runs.
constexpr std::uint64_t kToolsListTtlMs = 3'600'000;

std::int64_t error_code(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPendingConfirmation: return kPendingConfirmation;
    case Outcome::kDeniedByUser: return kDeniedByUser;
    case Outcome::kRateLimited: return kRateLimited;
    case Outcome::kProcessDenied: return kProcessDenied;
    case Outcome::kCategoryDenied: return kCategoryDenied;
    case Outcome::kBridgeError: return kBridgeError;
    case Outcome::kRunOnly: return kRunOnly;
    case Outcome::kError: return kInternalError;
    case Outcome::kNotFound:
    case Outcome::kDeniedRecordNotShared:
    case Outcome::kGranted: break;
  }
  return kNotFound;
}

Value string_array(const std::vector<std::string>& texts) {
  Value array = Value::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

// Built member by member, never through a list of copies: a value's text is copied once, into the
// message the writer wipes.
Value text_content(const std::string& text) {
  Value item = Value::object();
  item["text"] = text;
  item["type"] = "text";
  Value content = Value::array();
  content.push_back(std::move(item));
  return content;
}

// Appends `texts` as a JSON array of strings, as write_compact writes one.
void append_string_array(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    if (json::is_plain_string(texts[i])) {
      out.append(1, '"').append(texts[i]).append(1, '"');
    } else {
      json::append_quoted(out, texts[i]);
    }
  }
  out += ']';
}

// {"run_only":[...],"secrets":[...]} (or {"secrets":[...]} alone) as write_compact writes it, straight
// from the names: a vault's 100,000 names are not made a JSON document of 100,000 values first.
std::string names_text(const ToolAnswer& answer, bool with_run_only) {
  std::size_t size = 32;
  for (const std::string& name : answer.names) size += name.size() + 3;
  if (with_run_only) {
    for (const std::string& name : answer.run_only_names) size += name.size() + 3;
  }
  std::string text;
  text.reserve(size);
  text += '{';
  if (with_run_only) {
    text += R"("run_only":)";
    append_string_array(text, answer.run_only_names);
    text += ',';
  }
  text += R"("secrets":)";
  append_string_array(text, answer.names);
  text += '}';
  return text;
}

Value names_object(const ToolAnswer& answer) {
  Value names = Value::object();
  names["run_only"] = string_array(answer.run_only_names);
  names["secrets"] = string_array(answer.names);
  return names;
}

// What the answer names as data: its outcome, and the request or the cooldown where there is one.
Value outcome_object(const ToolAnswer& answer) {
  Value data = Value::object();
  data["outcome"] = policy::outcome_code(answer.outcome);
  if (!answer.request_id.empty()) data["request_id"] = answer.request_id;
  if (answer.outcome == Outcome::kDeniedByUser) data["retry_in_seconds"] = answer.retry_in_seconds;
  if (answer.kind == ToolAnswer::Kind::kRunOnly) data["reference"] = policy::secret_reference(answer.name);
  return data;
}

Value schema_of_names() {
  Value list{{"items", Value{{"type", "string"}}}, {"type", "array"}};
  Value secrets = list;
  secrets["description"] = "The names get_secret may be asked for.";
  Value run_only = list;
  run_only["description"] = "Those of them shared for kestrune-mcp run only: use them as kestrune://NAME there.";
  return Value{{"properties", Value{{"run_only", std::move(run_only)}, {"secrets", std::move(secrets)}}},
               {"required", Value::array({"secrets", "run_only"})},
               {"type", "object"}};
}

Value annotations(std::string_view title, bool read_only) {
  Value a{{"openWorldHint", false}, {"readOnlyHint", read_only}, {"title", title}};
  if (!read_only) a["destructiveHint"] = false;  // it only adds: a request for the person
  return a;
}

constexpr std::string_view kListTitle = "List shared secrets";
constexpr std::string_view kGetTitle = "Get a secret";

// The later revisions' get_secret: what to do when a call must wait for the person, whatever the
// host's timeout.
constexpr std::string_view kGetDescription =
    "Return a secret value if allowed or explicitly approved. Otherwise creates a confirmation request for the "
    "person and says so. When the person is at hand, pass wait_seconds (below your tool-call timeout) so the call "
    "waits for their answer. If your tool call times out while it waits, call get_secret again with the same name: "
    "the request stays queued, and asking again makes no new one. A secret shared for run only is never returned: "
    "the answer tells how to use it with kestrune-mcp run.";

}  // namespace

Value server_info() { return Value{{"name", kProgramName}, {"version", kVersion}}; }

Value finished_result(Value result, Revision revision, std::string_view result_type) {
  if (!is_per_request(revision)) return result;
  result["resultType"] = result_type;
  result["_meta"][std::string(kServerInfoKey)] = server_info();
  return result;
}

Value initialize_result(Revision revision) {
  if (revision == Revision::k2024_11_05) return initialize_result();
  Value capabilities{{"tools", Value::object()}};
  if (has_experimental_tasks(revision)) {
    capabilities["tasks"] = Value{{"cancel", Value::object()},
                                  {"list", Value::object()},
                                  {"requests", Value{{"tools", Value{{"call", Value::object()}}}}}};
  }
  return Value{{"capabilities", std::move(capabilities)},
               {"protocolVersion", revision_name(revision)},
               {"serverInfo", server_info()}};
}

Value tools_list_result(Revision revision) {
  if (revision == Revision::k2024_11_05) return tools_list_result();
  Value list_secrets{{"description",
                      "List secret names shared with agents (values are never returned), and which of them are "
                      "shared for kestrune-mcp run only."},
                     {"inputSchema", Value{{"properties", Value::object()}, {"type", "object"}}},
                     {"name", "list_secrets"}};
  Value name{{"description", "The secret's name, exactly as list_secrets gives it."}, {"type", "string"}};
  Value wait_seconds{{"description",
                      "How long to wait, in seconds, for the person to approve or deny a new request before "
                      "answering (0 to 600; default: the person's configured wait, usually 0). Keep it below your "
                      "tool-call timeout."},
                     {"maximum", 600},
                     {"minimum", 0},
                     {"type", "integer"}};
  Value get_secret{
      {"description", kGetDescription},
      {"inputSchema", Value{{"properties", Value{{"name", std::move(name)}, {"wait_seconds", std::move(wait_seconds)}}},
                            {"required", Value::array({"name"})},
                            {"type", "object"}}},
      {"name", "get_secret"}};
  if (has_annotations(revision)) {
    list_secrets["annotations"] = annotations(kListTitle, true);
    get_secret["annotations"] = annotations(kGetTitle, false);
  }
  if (has_structured_content(revision)) {
    list_secrets["title"] = kListTitle;
    list_secrets["outputSchema"] = schema_of_names();
    get_secret["title"] = kGetTitle;
  }
  // A host may run get_secret as a task, to wait for the person in short polls.
  if (has_experimental_tasks(revision)) get_secret["execution"] = Value{{"taskSupport", "optional"}};
  Value result{{"tools", Value::array({std::move(list_secrets), std::move(get_secret)})}};
  if (is_per_request(revision)) {
    result["ttlMs"] = kToolsListTtlMs;
    result["cacheScope"] = "public";  // the same for every user and agent
  }
  return finished_result(std::move(result), revision);
}

Value tool_call_result(const ToolAnswer& answer, Revision revision) {
  Value result = Value::object();
  switch (answer.kind) {
    case ToolAnswer::Kind::kValue: result["content"] = text_content(answer.text); break;
    case ToolAnswer::Kind::kNames: {
      result["content"] = text_content(names_text(answer, true));
      if (has_structured_content(revision)) result["structuredContent"] = names_object(answer);
      break;
    }
    case ToolAnswer::Kind::kRunOnly:
      result["content"] = text_content(answer.text);
      if (has_structured_content(revision)) result["structuredContent"] = outcome_object(answer);
      break;
    case ToolAnswer::Kind::kRefusal:
    case ToolAnswer::Kind::kFailure:
      result["content"] = text_content(answer.text);
      result["isError"] = true;
      if (has_structured_content(revision)) result["structuredContent"] = outcome_object(answer);
      break;
  }
  return finished_result(std::move(result), revision);
}

Value word_answer(const Value& id, const ToolAnswer& answer, Revision revision) {
  if (refusals_are_results(revision)) return rpc_result(id, tool_call_result(answer, revision));
  switch (answer.kind) {
    case ToolAnswer::Kind::kValue: {
      Value result = Value::object();
      result["content"] = text_content(answer.text);
      return rpc_result(id, std::move(result));
    }
    case ToolAnswer::Kind::kNames: return tool_text_result(id, names_text(answer, false));
    case ToolAnswer::Kind::kRunOnly:
    case ToolAnswer::Kind::kRefusal: return rpc_error(id, error_code(answer.outcome), answer.text);
    case ToolAnswer::Kind::kFailure: break;
  }
  return rpc_error(id, kInternalError, answer.text);
}

Value invalid_arguments(const Value& id, std::string_view message, Revision revision) {
  if (!argument_errors_are_results(revision)) return rpc_error(id, kInvalidParams, message);
  Value result = Value::object();
  result["content"] = text_content(std::string(message));
  result["isError"] = true;
  return rpc_result(id, finished_result(std::move(result), revision));
}

Value unknown_tool(const Value& id, std::string_view tool, Revision revision) {
  return rpc_error(id, revision == Revision::k2024_11_05 ? kMethodNotFound : kInvalidParams,
                   "unknown tool: " + std::string(tool));
}

Value revision_names() {
  Value versions = Value::array();
  for (const Revision revision : kAllRevisions) versions.push_back(revision_name(revision));
  return versions;
}

Value unsupported_revision(const Value& id, std::string_view asked) {
  Value error{{"code", kUnsupportedRevision},
              {"data", Value{{"requested", asked}, {"supported", revision_names()}}},
              {"message", "unsupported protocol version: " + std::string(asked)}};
  return Value{{"error", std::move(error)}, {"id", id}, {"jsonrpc", "2.0"}};
}

}  // namespace kestrune::mcp
