// The engine library stand-in libpellcore.so; its interface is in src/common/engine/.
