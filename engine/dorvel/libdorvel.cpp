// The engine library stand-in libdorvel.so; its interface is in src/common/engine/.
