// Desktop notifications through the freedesktop notification service on the
// session bus, telling how a followed workflow run ended.
//
// A failure never reaches the user: it becomes one warning on stderr
// ("desktop notification failed: …") and nothing else.
#pragma once

#include <string>

namespace services::notifications {

// Sends one notification and waits (bounded) for the service's answer.
// Blocking: worker threads only.
void show(const std::string& summary, const std::string& body);

// show() on a short-lived thread of its own; returns at once, any thread.
void show_async(std::string summary, std::string body);

// "✅ {workflow}" / "❌ {workflow} failed" / "⚠ {workflow} timed out", via show_async.
void workflow_succeeded(const std::string& workflow, std::string body);
void workflow_failed(const std::string& workflow, std::string body);
void workflow_timed_out(const std::string& workflow, std::string body);

}  // namespace services::notifications
