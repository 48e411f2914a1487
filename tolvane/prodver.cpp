// prodver: the main program's product label, in an ELF section of its own
// so that the installer reads it from the file as data, never loading the
// program. The build gives the label (TOLVANE_PRODVER), as it gives it to
// the installer's payload and the listings library.
[[gnu::section(".prodver"), gnu::used]] extern const char tolvane_prodver[] = TOLVANE_PRODVER;
