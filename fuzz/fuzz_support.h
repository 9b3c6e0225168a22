#pragma once
// What every fuzz target shares: one Qt application for the whole run (the
// readers dispatch events) and the decoding of fuzz bytes into text.
#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace brv::fuzz {

inline void InitQt() {
    static int argc = 1;
    static char name[] = "brv-fuzz";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never the user's own registry, even if a reader looks for it.
    qputenv("BRIMVALE_REGISTRY", "/nonexistent/brv-fuzz-registry");
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv); // lives for the run
}

// A broken promise is a finding: end the run where the fuzzer sees it.
inline void Check(bool ok) {
    if (!ok) std::abort();
}

inline QByteArray Bytes(const uint8_t *data, size_t size) {
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// Text both ways the daemon meets it: Latin-1 bytes from files and
// datagrams, UTF-8 (with broken sequences) from the command line and scripts.
inline QString Text(const QByteArray &bytes, bool utf8) {
    return utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

} // namespace brv::fuzz
