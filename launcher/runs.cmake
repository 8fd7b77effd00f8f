# Settings, binding list, run scripts and the two run operations.
