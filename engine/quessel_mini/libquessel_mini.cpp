// The engine library stand-in libquessel_mini.so; its interface is in src/common/engine/.
