// Anchor source: the shared library is built from the engine archive.
