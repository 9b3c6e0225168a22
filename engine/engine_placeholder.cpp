// Keeps the engine library non-empty until its first parts land.
namespace brv { void EnginePlaceholder() {} }
