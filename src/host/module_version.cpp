// Version query of the module, so a host can tell which build it loaded.
extern "C" __attribute__((visibility("default"))) const char* PellowayModuleVersion() {
  return PELLOWAY_VERSION;
}
