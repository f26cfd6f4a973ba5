#include "worker/ResultEmail.h"

// The mail sender is not part of the worker yet: EndJob's call ends here.
void SendResultEmail(const TjobWorker&, int32_t, const std::string&) {}
