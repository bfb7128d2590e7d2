// The sample-rate choice of the Settings menu and the About box.
#include "app/Application.h"
#include "wave16/TForm1.h"

namespace {

// Adjacent literals join into one string. The explicit \n breaks set where the box's lines end, so
// rewrapping the source changes how the dialog reads.
const char* const AboutText =
    "Orvane v1.3 (beta)\n"
    "\n"
    "Plays sinusoidal audio tones to the selected soundcard and left/right channel.\n"
    "\n"
    "Note that the maximum frequency is just under half the sampling rate, so about 22000Hz for "
    "standard 44.1kHz sampling.\n"
    "The amplitude value MUST be in the range 1 to 32767.\n"
    "\n"
    "The tone amplitude can be varied in dB, and the program compensates the amplitude over\n"
    "frequency according to the threshold-of-hearing function: a tone with a given dB modifier "
    "keeps\n"
    "the same distance in dB from the threshold curve at every frequency. This evens out "
    "audibility\n"
    "near threshold, so faint tones are about equally easy to hear; it does not make louder tones\n"
    "sound equally loud, since loudness grows at different rates at different frequencies.\n"
    "The threshold of hearing is defined by the equation [Terhardt]:\n"
    " threshold in dB SPL = 3.64*pow(f/1000,-0.8)-6.5*exp(-0.6*(f/1000-3.3)*(f/1000-3.3))"
    "+0.001*pow(f/1000,4)\n"
    "\n"
    "A baseline amplitude parameter is required; it's best to leave this at the default value of "
    "2000.\n"
    "\n"
    "Use the MINUS and PLUS buttons to change the dB modifier (volume) in +/- 5dB steps.\n"
    "\n"
    "The ear is insensitive to very high and very low frequencies, so the absolute amplitude (the "
    "top\n"
    "box) can get too large at the frequency extremes. Above 32767 the tone distorts, and the text "
    "in\n"
    "the amplitude box turns red as a warning. Absolute amplitudes below a few hundred should be\n"
    "avoided, as they give poor sine waves. To lower the overall volume, use the Attenuation "
    "slider,\n"
    "or better an external analogue volume control.\n"
    "\n"
    "The absolute intensity of the tones depends on the hardware and software volume controls and "
    "on\n"
    "the headphones. With good over-the-ear headphones, preferably closed ones, you can measure "
    "your\n"
    "relative hearing sensitivity between the left and right ears and across frequency reasonably\n"
    "well. Leave the other controls fixed and use only the frequency and the dB modifier with "
    "PLUS\n"
    "and MINUS: the data you collect gives plots that closely follow the form of professional\n"
    "audiometry tests, except for an absolute scale on the hearing threshold.";

}  // namespace

// The text is plain ASCII, so fromUtf8 reads it byte for byte; the conversion runs on each call.
QString AboutBoxText() { return QString::fromUtf8(AboutText); }

// The two rate actions work as a pair: each one checks itself and unchecks the other, so only the
// chosen rate shows as checked.
void TForm1::N2205kHz1Click(QObject* Sender) {
    (void)Sender;
    N2205kHz1->setChecked(true);
    N4410kHz1->setChecked(false);
    // SampleRate is read only when a tone's output format is built or a hearing check asks for its
    // output, so a tone that is already playing keeps its old rate.
    SampleRate = 22050;
}

void TForm1::N4410kHz1Click(QObject* Sender) {
    (void)Sender;
    N2205kHz1->setChecked(false);
    N4410kHz1->setChecked(true);
    // 44100 is also the rate the window sets when it is built.
    SampleRate = 44100;
}

void TForm1::About1Click(QObject* Sender) {
    (void)Sender;
    // MB_OK gives the box a single button, and the title names the program.
    Application->MessageBox(AboutBoxText(), QStringLiteral("About Orvane"), MB_OK);
}
