#include "initthread.h"

void InitThread::run() { exec(); }
