// The engine library stand-in liborbisk.so; its interface is in src/common/engine/.
