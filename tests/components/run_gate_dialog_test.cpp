/*
 * Shows what a workflow still needs before it can run locally and checks the dialog's sections,
 * rows and buttons. A test fills a RunReadiness, mounts it through Mounted and reads the rendered
 * elements back. A section appears when its list has entries, and values that may hold keys are
 * masked before they are shown. The dialog decides nothing itself: it calls on_fix or on_cancel
 * and stays mounted.
 */
#include "components/run_gate_dialog.h"

#include <gtest/gtest.h>

#include "platform/ui/component.h"
#include "platform/ui/test_host.h"

namespace {

using components::RunGateDialogProps;
using services::run_readiness::RunReadiness;

// The callbacks capture this, so a Mounted has to stay at the address where it was built; the
// tests keep it as a local variable.
struct Mounted {
  ui::TestHost host;
  int fixes = 0;
  int cancels = 0;
  explicit Mounted(RunReadiness readiness) {
    RunGateDialogProps p;
    p.readiness = std::move(readiness);
    p.on_fix = [this] { ++fixes; };
    p.on_cancel = [this] { ++cancels; };
    host.mount(ui::component(components::RunGateDialog, p));
  }
  std::vector<std::string> section_titles() {
    std::vector<std::string> out;
    // The child selector takes only a label directly under its section. The titles come back in
    // the order shown, and the tests compare that order too.
    for (auto& n : host.find_all(".gate-section > .dialog-label")) out.push_back(n.text());
    return out;
  }
};

TEST(RunGateDialogTest, ShowsOnlyTheSectionsWithEntries) {
  // Each dialog in a block of its own: one loop at a time.
  {
    RunReadiness only_missing;
    only_missing.workflow = "orders";
    only_missing.missing_connections = {"serviceBus", "sql"};
    Mounted m(only_missing);
    EXPECT_EQ(m.host.find("#run-dialog-header h3").text(), "⚠  'orders' isn't ready to run locally");
    EXPECT_EQ(m.section_titles(), std::vector<std::string>{"Connections used but missing from connections.json"});
    // One code element for each of the two connections.
    EXPECT_EQ(m.host.find_all(".gate-list li code").size(), 2u);
    EXPECT_TRUE(m.host.find(".dialog-notice", "connections.local.json"));
  }
  {
    // One entry in each of four lists, so rows[0] to rows[3] follow the order of the titles. The
    // row texts also show which field goes where, such as the old value before the new one.
    RunReadiness all;
    all.workflow = "w";
    all.fills = {{"AzureBlob", "AzureWebJobsStorage", "UseDevelopmentStorage=true"}};
    all.redirects = {{"Api_Url", "https://api.example.com/v1", "http://127.0.0.1:7777/__mock__/api"}};
    all.unresolved = {{"sftp", "Sftp_Host"}};
    all.missing_connections = {"cosmos"};
    Mounted full(all);
    EXPECT_EQ(full.section_titles(),
              (std::vector<std::string>{"vek-runner will fill these with local defaults",
                                        "vek-runner will redirect these off the cloud → local",
                                        "Point these at a local emulator or the mock server (never a cloud value)",
                                        "Connections used but missing from connections.json"}));
    auto rows = full.host.find_all(".gate-list li");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].text(), "AzureWebJobsStorage → UseDevelopmentStorage=true  (connection ‘AzureBlob’)");
    EXPECT_EQ(rows[1].text(), "Api_Url: https://api.example.com/v1 → http://127.0.0.1:7777/__mock__/api");
    // The value to be replaced stands in an s element, which browsers strike through, so that it
    // is not taken for the one to be used.
    EXPECT_EQ(rows[1].find("s").text(), "https://api.example.com/v1");
    EXPECT_EQ(rows[2].text(), "Sftp_Host in local.settings.json  (connection ‘sftp’)");
  }
  {
    // A value that cannot serve its connection: replaced, shown without its key material.
    RunReadiness misfit;
    misfit.workflow = "w";
    // The fields are the connection, its setting, the value found and the value to be put there.
    // An SQL string in a Service Bus setting can be read, but it cannot serve that connection.
    misfit.misfits = {{"serviceBus", "ServiceBus_ConnectionString", "Server=tcp:db;Password=hunter2;",
                       "Endpoint=sb://localhost;SharedAccessKeyName=RootManageSharedAccessKey;SharedAccessKey=k;"}};
    Mounted replaced(misfit);
    EXPECT_EQ(replaced.section_titles(), std::vector<std::string>{"vek-runner will replace these values, which can't "
                                                                  "serve their connection → local"});
    auto row = replaced.host.find(".gate-list li");
    // Both values are masked, the local replacement too: SharedAccessKey=k turns into
    // SharedAccessKey=***. SharedAccessKeyName keeps its value, although its name starts with the
    // same letters.
    EXPECT_EQ(row.text(),
              "ServiceBus_ConnectionString: Server=tcp:db;Password=***; → Endpoint=sb://localhost;"
              "SharedAccessKeyName="
              "RootManageSharedAccessKey;SharedAccessKey=***;  (connection ‘serviceBus’)");
    EXPECT_EQ(row.find("s").text(), "Server=tcp:db;Password=***;");
  }
  {
    // With nothing to report there are no sections, but the notice is still there.
    Mounted empty(RunReadiness{});
    EXPECT_TRUE(empty.section_titles().empty());
    EXPECT_TRUE(empty.host.find(".dialog-notice"));
  }
}

TEST(RunGateDialogTest, RedirectRowsNeverShowKeyMaterial) {
  struct Case {
    std::string in;
    std::string shown;
  };
  // A value is hidden up to the next semicolon or the end, so the = signs within a base64 key do
  // not cut it short. Key names match in any case, as accountkey shows. In a URL only the value of
  // sig is hidden, sp stays, and a URL without a key comes back unchanged.
  const std::vector<Case> cases = {
      {"Endpoint=sb://prod.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=abc+/=",
       "Endpoint=sb://prod.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=***"},
      {"DefaultEndpointsProtocol=https;AccountName=prod;accountkey=Zm9v==;EndpointSuffix=core.windows.net",
       "DefaultEndpointsProtocol=https;AccountName=prod;accountkey=***;EndpointSuffix=core.windows.net"},
      {"Server=tcp:db.database.windows.net;User ID=app;Password=hunter2;",
       "Server=tcp:db.database.windows.net;User ID=app;Password=***;"},
      {"https://x.logic.azure.com/workflows/1?api-version=1&sp=%2Frun&sig=SeCrEt",
       "https://x.logic.azure.com/workflows/1?api-version=1&sp=%2Frun&sig=***"},
      {"https://plain.example.com/designer", "https://plain.example.com/designer"},
  };
  for (const auto& c : cases) EXPECT_EQ(components::mask_key_material(c.in), c.shown);

  // The same masking is now checked in the rendered dialog, for the old value and for the new one.
  RunReadiness r;
  r.workflow = "w";
  r.redirects = {{"sb_connectionString", cases[0].in,
                  "Endpoint=sb://localhost;SharedAccessKeyName=RootManageSharedAccessKey;SharedAccessKey=local;"}};
  Mounted m(r);
  // The search runs over the HTML and not over the visible text, so a key left in an attribute
  // would be found as well.
  const std::string html = m.host.html();
  EXPECT_EQ(html.find("abc+"), std::string::npos);
  EXPECT_EQ(html.find("SharedAccessKey=local"), std::string::npos);
  EXPECT_NE(html.find("prod.servicebus.windows.net"), std::string::npos);  // where it points stays visible
}

// Two clicks inside the dialog count as nothing, and the backdrop, the close icon and Cancel bring
// cancels to 3. Only the run button calls on_fix, so fixes is still 0 until then.
TEST(RunGateDialogTest, BackdropAndButtonsCallBackButClicksInsideDoNot) {
  RunReadiness r;
  r.workflow = "w";
  r.missing_connections = {"c"};
  Mounted m(r);
  m.host.find("#run-dialog-body").click();
  m.host.find(".dialog-notice").click();
  EXPECT_EQ(m.cancels, 0);
  m.host.find("#dialog-backdrop").click();
  m.host.find("#run-dialog-header .btn-icon").click();
  m.host.find("#run-dialog-footer .btn", "Cancel").click();
  EXPECT_EQ(m.cancels, 3);
  EXPECT_EQ(m.fixes, 0);
  m.host.find("#run-dialog-footer .btn-run").click();
  // The button is still there after its click, so its label can be read.
  EXPECT_EQ(m.host.find("#run-dialog-footer .btn-run").text(), "Set up local files");
  EXPECT_EQ(m.fixes, 1);
}

}  // namespace
