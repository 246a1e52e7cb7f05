import { createRoot } from "react-dom/client";
import { RecorderPill } from "./RecorderPill";
import "./recorder.css";

createRoot(document.getElementById("recorder-root")!).render(<RecorderPill />);
