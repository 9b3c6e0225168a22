// The configuration readers on a plain file of any bytes.
#include "fuzz_config.h"

using namespace brv;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::InitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!fuzz::WriteConfig(fuzz::Bytes(data, size))) return 0;
    ConfigReader::IsPlainConfiguration(fuzz::ConfigPath());
    static const Scrambler noKey;
    fuzz::LoadConfig(noKey, true);
    return 0;
}
