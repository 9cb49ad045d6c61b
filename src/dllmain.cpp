// The plug-in library. Its entry work all happens in static initialisation
// (the registration of the file-system types); loading does nothing else.
