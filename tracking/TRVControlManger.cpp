#include "TRVControlManger.h"

TRVControlManger::TRVControlManger() = default;

TRVControlManger::~TRVControlManger() = default;

void TRVControlManger::init()
{
}
