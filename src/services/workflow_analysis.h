// What one workflow definition touches outside itself, from the values
// written literally in it: its trigger, Service Bus queues and topics, blob
// containers, HTTP hosts, Liquid and XSLT maps and SQL stored procedures. Nothing is
// executed or resolved. Pure functions; callable on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "platform/json/view.h"

namespace services::workflow_analysis {

// How the workflow is triggered. `text` is the queue or topic (ServiceBus),
// the container or path (Blob) or "every {interval} {frequency}" (Recurrence);
// empty for Other and Http.
struct AnalysisTrigger {
  enum class Kind { Other, Http, ServiceBus, Blob, Recurrence };
  Kind kind = Kind::Other;
  std::string text;
  bool operator==(const AnalysisTrigger&) const = default;
};

struct SqlSproc {
  std::string name;                 // without "[" "]" and surrounding white space
  std::vector<std::string> params;  // in definition order, without leading "@"
  bool operator==(const SqlSproc&) const = default;
};

// Each list holds a text once, in the order first met (triggers first, then
// actions, parents before nested ones). A Service Bus entity that is not
// written literally stands as "(dynamic)" in sb_in or sb_out.
struct WorkflowAnalysis {
  AnalysisTrigger trigger;
  std::vector<std::string> sb_in;
  std::vector<std::string> sb_out;
  std::vector<std::string> blob_in;
  std::vector<std::string> blob_out;
  std::vector<std::string> http_hosts;
  std::vector<std::string> maps;
  std::vector<SqlSproc> sql_sprocs;
  std::vector<std::string> xslt_maps;  // maps of the Xslt actions; `maps` are the Liquid ones
  bool operator==(const WorkflowAnalysis&) const = default;
};

// The analysis of a workflow.json text; the empty analysis when it is not JSON.
WorkflowAnalysis analyse(std::string_view workflow_json);

// Analyses every action of CONTAINER (an object of actions, or an array of
// such objects) and their nested actions.
void scan_actions(jsonio::View container, WorkflowAnalysis& analysis);

// Applies the rules to one action, without its nested actions.
void process_action(jsonio::View action, WorkflowAnalysis& analysis);

// The host (with port) of an address; nothing for an empty host or one that
// is an expression.
std::optional<std::string> extract_host(std::string_view address);

// The text of V when it is a non-empty string not starting with "@".
std::optional<std::string> literal_str(jsonio::View v);

}  // namespace services::workflow_analysis
