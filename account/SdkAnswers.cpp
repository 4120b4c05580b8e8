/*
 * Creates the one SdkAnswers object on first use.
 */
#include "SdkAnswers.h"

SdkAnswers *SdkAnswers::instance()
{
    static SdkAnswers *const answers = new SdkAnswers;
    return answers;
}
