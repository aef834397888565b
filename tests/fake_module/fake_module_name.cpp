// The base name of one fake module library; compiled once per library with its own
// FAKE_MODULE_BASE_NAME.
#if !defined(FAKE_MODULE_BASE_NAME)
#error "FAKE_MODULE_BASE_NAME must name the module"
#endif

extern const char kFakeModuleBaseName[];
const char kFakeModuleBaseName[] = FAKE_MODULE_BASE_NAME;
