// Replaced by the POSIX layer.
