// Makes a temporary change look left by a run whose program has ended, as a
// killed program leaves it: the record's owner becomes a process that no
// longer runs (this pid with another start time).
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "services/change_journal.h"

namespace journal_test {

inline void orphan(const std::filesystem::path& folder, services::change_journal::ChangeKind kind) {
  auto record = services::change_journal::read(folder, kind);
  ASSERT_TRUE(record && record->owner) << "no change recorded in " << folder;
  record->owner->process.started += 1;
  ASSERT_TRUE(services::change_journal::write(folder, kind, *record).ok());
}

}  // namespace journal_test
