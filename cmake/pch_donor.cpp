// Carries the shared precompiled header (cmake/vantorel.cmake: vantorel_use_pch); nothing else.
