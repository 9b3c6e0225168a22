#pragma once
// The notes a settings store and its copies give while a test runs.
#include <QStringList>

#include "common/registry_store.h"

namespace brv::test {

struct StoreNotes {
    QStringList lines;
    RegistryStore store;
    explicit StoreNotes(const RegistryStore &of) : store(of) {
        store.SetReporter([this](const QString &note) { lines << note; });
    }
    ~StoreNotes() { store.SetReporter({}); }
};

} // namespace brv::test
