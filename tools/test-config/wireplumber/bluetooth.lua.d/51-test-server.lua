-- The test command's PipeWire has no Bluetooth. The Bluetooth monitor also
-- loads the logind module, which needs systemd's login records: without
-- them (no systemd) its start fails, and with it WirePlumber's.
bluez_monitor.enabled = false
