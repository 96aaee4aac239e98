// Stand-ins used when the service is built without pocketsphinx (engine_pocketsphinx.cpp left out).
#ifndef VOCADRA_HAVE_POCKETSPHINX
#include "dictation/engine.h"

namespace vocadra::service {

bool pocketsphinxAvailable() {
  return false;
}

std::unique_ptr<SpeechEngine> makePocketsphinxEngine() {
  throw EngineError("engine_unavailable", "this build has no pocketsphinx");
}

}  // namespace vocadra::service
#endif
