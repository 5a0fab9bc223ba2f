// Compiles only a shared precompiled header (see zqv_precompile_asio and zqv_share_headers).
