// Keeps a layer with no sources yet a valid library.
