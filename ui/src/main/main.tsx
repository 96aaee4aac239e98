import '@fontsource/manrope/400.css';
import '@fontsource/manrope/700.css';
import './main.css';
import { mount } from '../shared/mount';
import { App } from './App';

mount(<App />);
