# One fuzz target per input that reaches the program from outside, each
# with the libraries its code is in; fuzz/<name>.cpp, seeds in
# fuzz/corpus/<name>/.
set(fuzz_targets bridge_message readiness_answer server_output loopback_request update_manifest minisign
  desktop_entry settings_file download_name url update_archive)

set(fuzz_uses_bridge_message palavero_commands_core)
set(fuzz_uses_readiness_answer palavero_sidecar_core)
set(fuzz_uses_server_output webshell_core)
set(fuzz_uses_loopback_request palavero_commands_core)
set(fuzz_uses_update_manifest palavero_config)
set(fuzz_uses_minisign webshell_core)
set(fuzz_uses_desktop_entry palavero_config)
set(fuzz_uses_settings_file palavero_config)
set(fuzz_uses_download_name webshell_core)
set(fuzz_uses_url palavero_config)
set(fuzz_uses_update_archive webshell_core)
