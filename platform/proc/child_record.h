// The children this process started, kept in a file of its own in a folder
// that outlives it, so that a later run can end what an unclean end (a
// crash, SIGKILL) left behind: a child whose parent-death signal did not
// end it, or the members of its process group, which never get that signal.
//
// Any thread. Until keep_children_in is called the record is kept in memory
// only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace proc {

// From now on, the children this process starts are recorded in FOLDER (created
// when missing), in a file named after this process.
void keep_children_in(const std::filesystem::path& folder);

// Called by every launch, between the fork and the child's exec.
void record_child_started(pid_t pid);
// Drops the children whose process groups have ended: called whenever a
// child is reaped and at the program's end.
void sweep_children_record();

// Ends every process left alive of the children recorded in FOLDER by runs
// that no longer run (the child and the members of its group), SIGTERM and
// then SIGKILL after GRACE, and drops their files. A group whose recorded
// child has gone is taken for the child's only while it runs in the child's
// session. Returns once each process has gone, or two seconds after the
// SIGKILL: one line for each, naming it, and saying so when it still runs.
std::vector<std::string> end_left_children(const std::filesystem::path& folder,
                                           std::chrono::milliseconds grace = std::chrono::seconds(2));

// For a test of an end in the middle of a launch: a launch of a command
// whose argv begins with WORDS never returns once its child runs, as if the
// program were killed at that moment. Called before any launch.
void hold_launches_of(std::vector<std::string> words);

// Whether PID is a child this process started and that has not ended, or
// runs in such a child's process group.
bool started_here(pid_t pid);

}  // namespace proc
