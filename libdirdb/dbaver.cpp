// libdirdb: the listings library. Its components (the listings engine, the
// listings client, the shared helpers and the log writer) are not built yet;
// this file only gives the library a translation unit.
