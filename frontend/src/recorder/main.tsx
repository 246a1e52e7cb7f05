// The pill's fonts, served by the program itself: its weights of the text face and the clock's face.
import "@fontsource/instrument-sans/latin-500.css";
import "@fontsource/instrument-sans/latin-600.css";
import "@fontsource/ibm-plex-mono/latin-600.css";
import { createRoot } from "react-dom/client";
import { RecorderPill } from "./RecorderPill";
import "./recorder.css";
import "../styles/emoji.css";

createRoot(document.getElementById("recorder-root")!).render(<RecorderPill />);
