// Compiles only the shared precompiled Boost.Asio header (see zqv_precompile_asio).
