#pragma once

namespace brv {

// Between the fields of a link frame.
inline constexpr const char *FieldSeparator = ">~<";
// Between the items of a list value: a command's arguments, a user-defined
// module's settings, the parts of a Configuration Manager's control word.
inline constexpr const char *ValueSeparator = "]~[";

} // namespace brv
