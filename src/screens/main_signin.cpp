// The Azure sign-in widget, the two side-panel buttons and the storage badge.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/rt/blocking.h"
#include "platform/rt/scope.h"
#include "platform/rt/time.h"
#include "platform/ui/hooks.h"
#include "platform/ui/owner.h"
#include "platform/ui/spawn.h"
#include "screens/main_effects.h"
#include "screens/main_parts.h"
#include "services/azure_account.h"
#include "services/azure_cli.h"
#include "services/env_mode.h"
#include "services/setup_manager.h"
#include "services/control_names.h"

namespace screens {

namespace {

namespace az = services::azure_cli;
using namespace std::chrono_literals;

// With the 5 s pause before each check, 24 attempts give the user about two minutes to finish in
// the browser, plus the time the checks take.
constexpr int kSignInAttempts = 24;
constexpr auto kSignInPause = 5s;

// None when the project has no link; run_sign_in then passes az::run_login no tenant.
std::optional<std::string> configured_tenant(const ProjectProps& props) {
  if (!props.link) return std::nullopt;
  return props.link->tenant_id;
}

// How a sign-in ended without an account, once it has: the poll then stops,
// so the widget keeps saying why.
using SignInFailure = std::shared_ptr<std::optional<az::AzError>>;

// After an interactive sign-in: checks every 5 s until an account shows,
// then selects the project's subscription.
rt::Task<void> sign_in_poll(session::Azure azure, std::string dir, SignInFailure failed) {
  for (int attempt = 0; attempt < kSignInAttempts; ++attempt) {
    co_await rt::sleep(kSignInPause);
    // The login may have failed during the pause. Leaving before the refresh keeps that message
    // from being overwritten by a plain status check.
    if (*failed) co_return;
    co_await refresh_sign_in(azure);
    if (*failed) co_return;
    // No answer yet, or still an error: wait for the next attempt.
    const auto& login = azure.az_login.peek();
    if (!login || !login->ok()) continue;
    // The links are copied out of the signal here, so the pool job works on its own map and does
    // not read the signal from another thread.
    std::map<std::string, services::config::WorkspaceLink> links;
    for (const auto& [folder, link] : azure.config.peek().workspace_links) links.emplace(folder, link);
    auto job = rt::blocking_result([dir, links = std::move(links)] {
      const auto subscription = az::detect_subscription(dir, links);
      // With no subscription detected the active one stays as it is; a failed "account set" is
      // ignored and does not undo the sign-in.
      if (subscription) (void)az::run({"account", "set", "--subscription", *subscription});
    });
    (void)co_await std::move(job);
    co_return;
  }
}

// The sign-in itself: when it ends without an account (offline, refused),
// the widget says so instead of the poll's plain "Not signed in".
rt::Task<void> run_sign_in(session::Azure azure, std::optional<std::string> tenant, SignInFailure failed) {
  auto job = rt::blocking_result([tenant] { return az::run_login(tenant); });
  auto ended = co_await std::move(job);
  // After a successful login nothing is written here: sign_in_poll finds the account at its next
  // check and shows it.
  if (!ended || ended->ok()) co_return;
  az::AzError error = ended->error();
  // The widget shows no reason for a "not logged in" error or an empty text, so both are replaced
  // by an error it does display.
  if (error.is_not_logged_in() || error.text.empty()) error = az::AzError::other("az login ended without signing in");
  *failed = error;
  azure.az_login.set(session::AzLogin(az::AzError::other("Sign-in failed: " + error.text)));
}

// What az said, for the widget: its last line (the final error after any trace).
std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  // For "trace\nERROR: refused\n" the trailing newline is dropped first and "ERROR: refused" is
  // returned. Text without an inner newline comes back whole, and blank text gives an empty
  // string.
  const auto cut = text.find_last_of('\n');
  return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

// The outcome of the logout is not looked at; the fresh check decides what the widget shows.
rt::Task<void> sign_out(session::Azure azure) {
  auto job = rt::blocking_result([] { (void)az::run({"logout"}); });
  (void)co_await std::move(job);
  co_await refresh_sign_in(azure);
}

}  // namespace

// Compares the first eight characters, accepting a shorter id on either side: "1a2b" matches
// "1a2b3c4d-…", while "9f2b" does not. A side that is unset or empty counts as no mismatch, so no
// warning shows before both are known.
bool tenant_mismatch(const std::optional<std::string>& active, const std::optional<std::string>& configured) {
  if (!active || !configured || configured->empty()) return false;
  const std::string a8 = active->substr(0, 8);
  const std::string c8 = configured->substr(0, 8);
  return !(active->starts_with(c8) || configured->starts_with(a8));
}

// Blocks on up to two az calls, so it belongs on the pool. The tenant is asked for once an account
// is known; if that second call fails, the account is still reported and the tenant stays unset.
SignInCheck check_sign_in() {
  SignInCheck check;
  auto account = az::run({"account", "show", "--query", "user.name", "-o", "tsv"});
  if (!account.ok()) {
    check.account = account.failure();
    return check;
  }
  check.account = std::move(account.value());
  auto tenant = az::run({"account", "show", "--query", "tenantId", "-o", "tsv"});
  if (tenant.ok()) check.tenant = std::move(tenant.value());
  return check;
}

rt::Task<void> refresh_sign_in(session::Azure azure) {
  auto job = rt::blocking_result(main_jobs().sign_in);
  auto answer = co_await std::move(job);
  // A job that ends without an answer counts as a default SignInCheck. Both signals are then
  // written from the same check, which also clears a tenant left from an earlier one.
  SignInCheck check = std::move(answer).value_or(SignInCheck{});
  azure.az_login.set(std::move(check.account));
  azure.az_tenant.set(std::move(check.tenant));
}

// Three states come from az_login: unset means a check or a sign-in is under way, a value is the
// account, an error means signed out.
ui::Element AzLoginWidget(const ProjectProps& props) {
  session::ProjectSession& ctx = use_session();
  // The running sign-in poll; a new "Sign in" replaces it.
  auto poll = ui::use_signal([] { return std::make_shared<rt::Scope>(); }).peek();
  // Leaving the screen cancels a sign-in still being polled.
  ui::use_effect([poll] { ui::on_cleanup([poll] { poll->cancel(); }); });
  const std::string dir = props.logic_apps_dir;
  const auto tenant = configured_tenant(props);

  const auto& login = ctx.azure.az_login.get();
  ui::Element block;
  if (!login) {
    block = ui::div().cls("az-block az-block-checking")(ui::span().cls("dot starting"),
                                                         ui::span().cls("az-account")("Checking…"));
  } else if (login->ok()) {
    const std::string& account = login->value();
    const auto& active = ctx.azure.az_tenant.get();
    ui::Element mark = ui::nothing();
    // Both optionals hold a value inside this branch, because tenant_mismatch returns false when
    // either is unset; the title relies on that when it dereferences them.
    if (tenant_mismatch(active, tenant)) {
      mark = ui::span()
                 .cls("az-tenant-badge az-tenant-mismatch")
                 .title("Tenant mismatch!\nActive:     " + *active + "\nConfigured: " + *tenant +
                        "\nClick ⟳ or re-login to fix.")("⚠ tenant mismatch");
    }
    block = ui::div().cls("az-block az-block-ok")(
        ui::span().cls("dot running"), ui::span().cls("az-account").title(account)(account), std::move(mark),
        ui::button().cls("az-action-btn").title("Re-check login status").on_click([&ctx] {
          // Unsetting the login shows "Checking…" at once, until the refresh writes its answer.
          ctx.azure.az_login.set(std::nullopt);
          ui::spawn(refresh_sign_in(ctx.azure));
        })("⟳"),
        ui::button().cls("az-action-btn az-logout-btn").title("Sign out").on_click([&ctx] {
          ctx.azure.az_login.set(std::nullopt);
          ctx.azure.az_tenant.set(std::nullopt);
          ui::spawn(sign_out(ctx.azure));
        })("↪ out"));
  } else {
    const az::AzError& error = login->error();
    ui::Element why = ui::nothing();
    // Simply being signed out needs no explanation beyond "Not signed in".
    if (!error.is_not_logged_in() && !error.text.empty()) {
      std::string line = last_line(error.text);
      // In a multi-line error the prefix sits on the first line and is lost by last_line, so it is
      // put back: "Sign-in failed: trace\nERROR: refused" shows as "Sign-in failed: ERROR:
      // refused". A one-line error keeps its single prefix.
      if (error.text.starts_with("Sign-in failed: ") && !line.starts_with("Sign-in failed: ")) {
        line = "Sign-in failed: " + line;
      }
      why = ui::span().cls("az-signin-error").title(error.text)("⚠ " + line);
    }
    block = ui::div().cls("az-block az-block-out")(
        ui::span().cls("dot stopped"), ui::span().cls("az-account az-account-out")("Not signed in"), std::move(why),
        ui::button().cls("az-login-btn").title("Sign in with az login").on_click([&ctx, poll, dir, tenant] {
          ctx.azure.az_login.set(std::nullopt);
          // The earlier login and poll are cancelled before the new pair starts, so two attempts
          // do not write to az_login side by side.
          poll->cancel();
          // A new flag for each click: a failure recorded by an earlier attempt cannot stop this
          // poll.
          auto failed = std::make_shared<std::optional<az::AzError>>();
          poll->spawn(run_sign_in(ctx.azure, tenant, failed));
          poll->spawn(sign_in_poll(ctx.azure, dir, failed));
        })("Sign in"));
  }
  return ui::div().cls("az-status-wrap")(std::move(block));
}

ui::Element EnvBadge() {
  session::ProjectSession& ctx = use_session();
  // Without settings there is no storage mode to report, so the badge is left out.
  if (ctx.setup.setup_status.get().kind == services::setup_manager::SetupStatusKind::NoSettings) return ui::nothing();
  const auto mode = ctx.connections.env_mode.get();
  return ui::span()
      .attr("class", services::env_mode::badge_class(mode))
      .title("Blob storage mode — open Connectors to switch")(std::string(services::env_mode::badge_text(mode)));
}

// The two panels exclude each other: opening one closes the other, while closing one leaves the
// other alone.
ui::Element PanelButtons(const ProjectProps& props) {
  session::ProjectSession& ctx = use_session();
  const std::string dir = props.logic_apps_dir;
  const bool connectors_open = ctx.view.connectors_open.get();
  auto connectors = ui::button()
                        .cls(connectors_open ? "btn btn-small btn-panel active" : "btn btn-small btn-panel")
                        .title("SQL & Service Bus connections — test & configure")
                        .on_click([&ctx, dir] {
                          // Read at click time, so the toggle acts on the current state and not on
                          // the one last drawn.
                          const bool opening = !ctx.view.connectors_open.peek();
                          ctx.view.connectors_open.set(opening);
                          // Closing stops here; the connections are detected again just when the
                          // panel opens.
                          if (!opening) return;
                          ctx.view.azure_open.set(false);
                          ui::spawn(redetect_connections(ctx.connections, dir));
                        })(std::string(services::control_names::kConnectors));

  const auto& login = ctx.azure.az_login.get();
  const bool signed_in = login && login->ok();
  std::string title = !login ? "Checking your Azure sign-in…"
                      : signed_in ? "Compare local workflows with Azure"
                                  : "Sign in to Azure to compare workflows — use Sign in above";
  // azure_open can stay true after a sign-out; the button is then drawn inactive as well as
  // disabled.
  const bool azure_active = signed_in && ctx.view.azure_open.get();
  auto azure = ui::button()
                   .cls(azure_active ? "btn btn-small btn-panel active" : "btn btn-small btn-panel")
                   .disabled(!signed_in)
                   .title(title)
                   .on_click([&ctx] {
                     const bool opening = !ctx.view.azure_open.peek();
                     ctx.view.azure_open.set(opening);
                     if (opening) ctx.view.connectors_open.set(false);
                   })("☁ Azure");
  return ui::div().cls("toolbar-panels")(std::move(connectors), std::move(azure));
}

}  // namespace screens
