-- The test command's PipeWire has only the null sink it loads, as its
-- PulseAudio has: none of the machine's sound cards or cameras.
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
