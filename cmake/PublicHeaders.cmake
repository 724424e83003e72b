# Headers installed by `cmake --install`, listed by hand: internal headers never install.
set(KELVO_PUBLIC_HEADERS
  Quintara/Export.h
  Quintara/Exception.h
  Os/Os.h
)
